// The outlined secondary action of the mouse look; as wide as its label plus 32.
import QtQuick
import Quorvex

Rectangle {
    id: button
    property string text: ""
    property bool compact: false
    property bool focused: false
    signal clicked()

    width: label.implicitWidth + 32
    height: compact ? 38 : 48
    radius: 8
    color: area.pressed ? "#191D24" : area.containsMouse ? "#13161B" : "transparent"
    border.color: focused ? "#F2B457" : "#333842"
    border.width: focused ? 2 : 1
    FocusRing { active: button.focused; target_radius: 8 }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
    Text {
        id: label
        text: button.text
        font.family: "Golos Text"
        font.pixelSize: 14
        color: "#F2F3F5"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        x: (button.width - width) / 2
        y: (button.height - height) / 2
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
