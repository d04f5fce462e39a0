// The ready screen in the gamepad look: the shared column at handheld sizes on a clipped page,
// 96 in from either side, scrolled by drag or wheel, and by a key that moves the focus to a stop
// out of view (a controller alone cannot drag; the focus ring does it).
import QtQuick
import QtQuick.Layouts
import Quorvex

Item {
    id: screen

    Flickable {
        id: page
        objectName: "ready_scroll"
        // A stop that the keys bring into view keeps the page's own inset from its edges.
        readonly property real focus_margin: 16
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
