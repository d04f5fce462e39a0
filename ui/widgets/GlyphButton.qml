// A dark outlined hint button: a controller-button picture, then its label.
import QtQuick
import Quorvex

Rectangle {
    id: button
    property url glyph
    property string text: ""
    property bool show_glyph: true
    property bool focused: false
    signal clicked()

    width: 18 + (show_glyph ? 28 + 10 : 0) + label.implicitWidth + 18
    height: 48
    radius: 8
    color: area.pressed ? "#333842" : area.containsMouse ? "#191D24" : "#1C1D22"
    border.color: focused ? "#F2B457" : "#333842"
    border.width: focused ? 2 : 1

    FocusRing { active: button.focused }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
    Loader {
        active: button.show_glyph
        x: 18
        y: 10
        sourceComponent: Component { Glyph { source: button.glyph; size: 28 } }
    }
    Text {
        id: label
        text: button.text
        x: button.show_glyph ? 18 + 28 + 10 : 18
        height: 48
        font.family: "Golos Text"
        font.pixelSize: 16
        color: "#F2F3F5"
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
