// A small button of the ready screen's cards: as wide as its label plus 28, no hover or pressed
// look. `accent` is the amber install button; a focused button (a key stop) gets the focus border
// and the ring.
import QtQuick
import Quorvex

Rectangle {
    id: button
    property string text: ""
    property bool accent: false
    property bool focused: false
    property real font_size: 12
    signal clicked()

    width: label.implicitWidth + 28
    radius: 8
    color: accent ? "#E8A33D" : "#0B0E12"
    border.color: focused ? "#F2B457" : "#16191F"
    border.width: focused ? 2 : (accent ? 0 : 1)

    // On the amber fill the focus border alone hardly shows.
    FocusRing { active: button.focused }
    MouseArea {
        objectName: "hit"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
    Text {
        id: label
        text: button.text
        x: (button.width - width) / 2
        y: (button.height - height) / 2
        font.family: "Golos Text"
        font.pixelSize: button.font_size
        font.weight: button.accent ? 700 : 600
        color: button.accent ? "#0B0E12" : "#F2F3F5"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
