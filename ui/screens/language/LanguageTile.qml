// One of the gamepad language screen's two big tiles: glyph, title and sub line; chosen and
// focused looks (focus wins the border), the glow while focused. A tap moves the focus here and
// activates; dragging with the press held only moves the focus.
import QtQuick
import Quorvex

Rectangle {
    id: tile
    property string title: ""
    property string sub: ""
    property string glyph: ""
    property bool chosen: false
    property bool focused: false
    property bool show_glyph: true
    signal tapped()
    signal dragged()

    height: 104
    radius: 12
    color: chosen ? "#2A1E0E" : "#13161B"
    border.width: chosen || focused ? 2 : 1
    border.color: focused ? "#F2B457" : chosen ? "#E8A33D" : "#23262D"

    FocusRing {
        objectName: "focus_glow"
        active: tile.focused
        target_radius: 12
    }
    Loader {
        id: glyph_cell
        objectName: "glyph_cell"
        active: tile.show_glyph
        x: 26
        y: 26
        sourceComponent: Component { Glyph { source: tile.glyph; size: 52 } }
    }
    Column {
        objectName: "text_column"
        x: tile.show_glyph ? 26 + 52 + 20 : 26
        width: tile.width - 26 - x
        y: (104 - height) / 2
        spacing: 4
        Text {
            width: parent.width
            text: tile.title
            font.family: "Manrope"
            font.pixelSize: 28
            font.weight: 700
            color: "#F2F3F5"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            width: parent.width
            text: tile.sub
            font.family: "Golos Text"
            font.pixelSize: 15
            color: "#A2A8B2"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: tile.tapped()
        onPositionChanged: if (pressed) tile.dragged()
    }
}
