// The switch to the other look: an icon and a label in an outlined button, as wide as its row
// (12 + 16 + 8 + label + 12). `gamepad` picks the gamepad title bar's size set, `compact` the
// mouse finish screen's smaller one (26 high, 10 + 14 + 6 + label + 10).
import QtQuick
import Quorvex
import "../Assets.js" as Assets

Rectangle {
    id: button
    property string text: ""
    property string icon: ""
    property bool gamepad: false
    property bool compact: false
    signal clicked()

    readonly property real pad: compact ? 10 : 12
    readonly property real icon_size: compact ? 14 : 16
    readonly property real gap: compact ? 6 : 8
    width: pad + icon_size + gap + label.implicitWidth + pad
    height: compact ? 26 : 32
    radius: compact ? 6 : 8
    border.width: 1
    border.color: gamepad ? "#23262D" : "#16191F"
    color: gamepad && area.pressed ? "#333842" : area.containsMouse ? "#191D24" : gamepad ? "#0E1117" : "#0B0E12"

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
    Image {
        objectName: "mode_icon"
        x: button.pad
        y: (button.height - button.icon_size) / 2
        width: button.icon_size
        height: button.icon_size
        source: Assets.tinted(button.icon, "A2A8B2")
        sourceSize: Qt.size(32, 32)
        smooth: true
        Accessible.role: Accessible.Graphic
    }
    Text {
        id: label
        objectName: "mode_text"
        x: button.pad + button.icon_size + button.gap
        height: button.height
        text: button.text
        font.family: "Golos Text"
        font.pixelSize: button.gamepad ? 14 : button.compact ? 12 : 13
        font.weight: button.compact ? 400 : 500
        color: "#A2A8B2"
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
