// The disc shared by ToneDot and ToneMark: a coloured circle with a centred sign.
import QtQuick

Rectangle {
    id: disc
    property string tone: "ok"
    property real size: 22
    property real glyph_size: 13
    property color glyph_color: "#0B0E12"
    property string glyph: "✓"
    property string glyph_family: "Manrope"
    property int glyph_weight: 800
    width: size
    height: size
    radius: size * 0.5
    Text {
        text: disc.glyph
        color: disc.glyph_color
        font.family: disc.glyph_family
        font.weight: disc.glyph_weight
        font.pixelSize: disc.glyph_size
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        x: (disc.size - width) / 2
        y: (disc.size - height) / 2
    }
}
