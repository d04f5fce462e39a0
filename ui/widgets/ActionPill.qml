// A dark, slightly rounded action with an optional leading glyph and an accent look.
import QtQuick
import Quorvex

Rectangle {
    id: pill
    property string text: ""
    property bool accent: false
    property bool focused: false
    property real font_size: 15
    property url glyph
    property real glyph_size: 22
    property bool show_glyph: false
    property real side_gap: 16
    property real pill_height: 40
    signal clicked()

    // The natural width; a parent may give the pill more, the focus ring keeps to this one.
    implicitWidth: side_gap + (show_glyph ? glyph_size + 8 : 0) + label.implicitWidth + side_gap
    implicitHeight: pill_height
    width: implicitWidth
    height: implicitHeight
    radius: 5
    color: area.pressed ? "#333842" : area.containsMouse ? "#191D24" : accent ? "#2A1E0E" : "#191D24"
    border.color: focused ? "#F2B457" : accent ? "#E8A33D" : "#333842"
    border.width: focused ? 2 : 1

    // Round the pill's natural size, also where it is drawn wider.
    FocusRing {
        active: pill.focused
        ring_width: pill.implicitWidth + 10
        ring_height: pill.pill_height + 10
        target_radius: 5
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: pill.clicked()
    }
    Loader {
        active: pill.show_glyph
        x: pill.side_gap
        y: (pill.pill_height - pill.glyph_size) / 2
        sourceComponent: Component { Glyph { source: pill.glyph; size: pill.glyph_size } }
    }
    Text {
        id: label
        text: pill.text
        x: pill.side_gap + (pill.show_glyph ? pill.glyph_size + 8 : 0)
        height: pill.pill_height
        font.family: "Golos Text"
        font.pixelSize: pill.font_size
        font.weight: pill.accent ? 600 : 400
        color: pill.accent ? "#F2F3F5" : "#A2A8B2"
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
