// One row of small metric cards that share the row's width; the value is coloured by its tone.
// Display only.
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: block
    property var row: null
    property bool mouse_look: false

    readonly property int count: cards.count
    readonly property real h: count > 0 ? (mouse_look ? 32 : 96) : 0
    readonly property real min_h: h
    readonly property real pref_h: h
    readonly property real max_h: h
    readonly property bool stretch: false

    spacing: mouse_look ? 8 : 14
    Repeater {
        id: cards
        model: block.row ? block.row.items : null
        delegate: Loader {
            id: cell
            required property int index
            required property string text
            required property string tone
            required property string value
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: item ? item.min_w : 0
            Layout.preferredWidth: item ? item.pref_w : 0
            sourceComponent: block.mouse_look ? mouse_card : gamepad_card
            Component {
                id: gamepad_card
                StatCardGamepad { label: cell.text; value: cell.value; tone: cell.tone }
            }
            Component {
                id: mouse_card
                StatCardMouse { label: cell.text; value: cell.value; tone: cell.tone }
            }
        }
    }
}
