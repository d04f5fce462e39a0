// A content page: one slot per row of `blocks`, stacked top to bottom, each showing the block of
// its kind in the page's look. The page neither scrolls nor clips; its host does.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: page_view
    property var blocks: null
    property bool mouse_look: false
    property int focused_stop: 0
    signal action(string id, int index)

    // One clock for every pending checklist badge of the page, so they pulse in step; it runs
    // only while at least one is shown.
    property int pulse_users: 0
    readonly property real pulse_ms: pulse.elapsedTime * 1000
    FrameAnimation {
        id: pulse
        running: page_view.pulse_users > 0
    }

    spacing: mouse_look ? 12 : 20

    Repeater {
        model: page_view.blocks
        delegate: BlockSlot {
            page: page_view
        }
    }
}
