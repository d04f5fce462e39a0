// The box of a content page's checkbox block; the owner handles the click.
import QtQuick

Rectangle {
    id: box
    property real size: 22
    property bool checked: false
    property bool highlighted: false
    property real glyph_size: 14
    width: size
    height: size
    radius: 5
    color: checked ? "#E8A33D" : "transparent"
    border.width: checked ? 0 : 2
    border.color: highlighted ? "#A2A8B2" : "#4C525C"
    Text {
        text: box.checked ? "✓" : ""
        font.pixelSize: box.glyph_size
        font.weight: 700
        color: "#0B0E12"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        x: (box.size - width) / 2
        y: (box.size - height) / 2
    }
}
