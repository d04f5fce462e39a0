// The frames' switch to the other look: an icon and a label in an outlined button, as wide as
// its row (12 + 16 + 8 + label + 12). `gamepad` picks the gamepad title bar's size set.
import QtQuick
import Quorvex
import "../Assets.js" as Assets

Rectangle {
    id: button
    property string text: ""
    property string icon: ""
    property bool gamepad: false
    signal clicked()

    width: 12 + 16 + 8 + label.implicitWidth + 12
    height: 32
    radius: 8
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
        x: 12
        y: 8
        width: 16
        height: 16
        source: Assets.tinted(button.icon, "A2A8B2")
        sourceSize: Qt.size(32, 32)
        smooth: true
        Accessible.role: Accessible.Graphic
    }
    Text {
        id: label
        objectName: "mode_text"
        x: 36
        height: 32
        text: button.text
        font.family: "Golos Text"
        font.pixelSize: button.gamepad ? 14 : 13
        font.weight: 500
        color: "#A2A8B2"
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
