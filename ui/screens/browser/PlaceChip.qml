// A ready-made place in the gamepad browser: its name and its detail side by side on a chip.
import QtQuick
import Quorvex

Rectangle {
    id: chip
    property string label: ""
    property string detail: ""
    property bool focused: false
    signal clicked()

    width: label_text.implicitWidth + 8 + detail_text.implicitWidth + 28
    height: 48
    radius: 8
    color: "#0B0E12"
    border.width: focused ? 2 : 1
    border.color: focused ? "#F2B457" : "#16191F"
    FocusRing { active: chip.focused; target_radius: 8 }

    MouseArea {
        anchors.fill: parent
        onClicked: chip.clicked()
    }
    Text {
        id: label_text
        x: 14
        height: 48
        text: chip.label
        font.pixelSize: 15
        font.weight: 600
        color: "#F2F3F5"
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        id: detail_text
        x: 14 + label_text.implicitWidth + 8
        height: 48
        text: chip.detail
        font.pixelSize: 13
        color: "#6C737F"
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
