// The finish screens' switch to the other look: the other look's icon and name in an outlined
// chip. `large` picks the gamepad title bar's sizes (32 high, 16 px icon) over the mouse bar's.
import QtQuick
import Quorvex
import "../../Assets.js" as Assets

Rectangle {
    id: chip
    property string text: ""
    property string icon: ""
    property bool large: false
    signal clicked()

    readonly property real pad: large ? 12 : 10
    readonly property real icon_size: large ? 16 : 14
    readonly property real gap: large ? 8 : 6
    width: pad + icon_size + gap + label.implicitWidth + pad
    height: large ? 32 : 26
    radius: large ? 8 : 6
    border.width: 1
    border.color: "#16191F"
    color: area.containsMouse ? "#191D24" : "#0B0E12"

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: chip.clicked()
    }
    Image {
        objectName: "mode_icon"
        x: chip.pad
        y: (chip.height - chip.icon_size) / 2
        width: chip.icon_size
        height: chip.icon_size
        source: chip.icon !== "" ? Assets.tinted(chip.icon, "A2A8B2") : ""
        sourceSize: Qt.size(2 * chip.icon_size, 2 * chip.icon_size)
        smooth: true
        Accessible.role: Accessible.Graphic
    }
    Text {
        id: label
        objectName: "mode_text"
        x: chip.pad + chip.icon_size + chip.gap
        height: chip.height
        text: chip.text
        font.pixelSize: chip.large ? 13 : 12
        font.weight: chip.large ? 500 : 400
        color: "#A2A8B2"
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
