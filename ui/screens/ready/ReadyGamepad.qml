// The ready screen in the gamepad look: the shared column at handheld sizes on a clipped page,
// 96 in from either side, scrolled by drag or wheel, and by a key that moves the focus to a stop
// out of view (a controller alone cannot drag).
import QtQuick
import QtQuick.Layouts
import Quorvex

Item {
    id: screen

    // Scrolls the least that shows the focused stop with a margin of 16 (the page's own inset).
    function keep_in_view() {
        var span = content.stop_span(content.focused_stop)
        if (!span) return
        var top = content.y + span.y - 16
        var bottom = content.y + span.y + span.h + 16
        var most = Math.max(0, page.contentHeight - page.height)
        if (top < page.contentY) page.contentY = Math.max(0, top)
        else if (bottom > page.contentY + page.height) page.contentY = Math.min(most, bottom - page.height)
    }
    Connections {
        target: content
        function onFocused_stopChanged() { screen.keep_in_view() }
    }

    Flickable {
        id: page
        objectName: "ready_scroll"
        anchors.fill: parent
        clip: true
        contentWidth: Math.max(width, content.min_width + 192)
        contentHeight: content.implicitHeight + 32

        ReadyColumn {
            id: content
            objectName: "ready_column"
            x: 96
            y: 16
            width: page.contentWidth - 192
            height: implicitHeight
            look: ReadyLook { gamepad: true }
        }
    }
}
