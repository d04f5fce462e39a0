// A ready-made place in the gamepad browser: its name and its detail side by side on a chip.
// Given less than its natural width, the name gives way from its start: its end (the mount
// point's last folder) is what tells crowded chips apart. The detail stays whole.
import QtQuick
import Quorvex

Rectangle {
    id: chip
    property string label: ""
    property string detail: ""
    property bool focused: false
    signal clicked()

    readonly property real natural_w: label_text.implicitWidth + 8 + detail_text.implicitWidth + 28
    // The detail and the last letters of the name.
    readonly property real min_w: Math.min(natural_w, 84 + 8 + detail_text.implicitWidth + 28)
    width: natural_w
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
        objectName: "place_label"
        x: 14
        width: Math.max(0, chip.width - 28 - 8 - detail_text.width)
        height: 48
        elide: Text.ElideLeft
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
        objectName: "place_detail"
        x: chip.width - 14 - width
        width: implicitWidth
        height: 48
        text: chip.detail
        font.pixelSize: 13
        color: "#6C737F"
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
