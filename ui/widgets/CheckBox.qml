// The box of a checkbox (a content page's block, the ready screen's options); the owner handles
// the click. `edge` and `glyph_weight` let a screen keep its own unticked border and mark.
import QtQuick

Rectangle {
    id: box
    property real size: 22
    property bool checked: false
    property bool highlighted: false
    property real glyph_size: 14
    property int glyph_weight: 700
    property color edge: highlighted ? "#A2A8B2" : "#4C525C"
    width: size
    height: size
    radius: 5
    color: checked ? "#E8A33D" : "transparent"
    border.width: checked ? 0 : 2
    border.color: edge
    Text {
        text: box.checked ? "✓" : ""
        font.pixelSize: box.glyph_size
        font.weight: box.glyph_weight
        color: "#0B0E12"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        x: (box.size - width) / 2
        y: (box.size - height) / 2
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
