// The ready screen in the mouse look: the shared column at desktop sizes, in the frame's page.
import QtQuick
import QtQuick.Layouts
import Quorvex

ReadyColumn {
    id: screen
    look: ReadyLook { gamepad: false }
    Layout.minimumWidth: screen.min_width
}
