// The ready screen in the gamepad look: the shared column at handheld sizes on a clipped page
// that only the user scrolls (drag or wheel), 96 in from either side.
import QtQuick
import QtQuick.Layouts
import Quorvex

Item {
    id: screen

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
