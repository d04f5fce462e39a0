// The question's own tone mark: a circle with ✗ (danger), ! (warning) or i (anything else).
// Not the shared status mark of the widgets, which looks otherwise.
import QtQuick

Rectangle {
    id: mark
    property string tone: "warning"
    property bool large: true
    readonly property color accent: tone === "danger" ? "#F2604C" : tone === "warning" ? "#ECCC54" : "#5FA8F5"
    readonly property real side: large ? 56 : 40
    width: side
    height: side
    radius: large ? 28 : 20
    border.width: 1
    border.color: accent
    color: tone === "danger" ? "#3A1E1A" : tone === "warning" ? "#332B12" : "#1B2436"
    Text {
        objectName: "mark_glyph"
        text: mark.tone === "danger" ? "✗" : mark.tone === "warning" ? "!" : "i"
        x: (mark.side - width) / 2
        y: (mark.side - height) / 2
        font.family: "Manrope"
        font.weight: 800
        font.pixelSize: mark.large ? 28 : 20
        color: mark.accent
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
