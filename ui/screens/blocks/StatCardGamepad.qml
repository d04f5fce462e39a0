// A tall metric tile: the caption at the top, the value at the bottom.
import QtQuick
import Quorvex

Rectangle {
    id: card
    property string label: ""
    property string value: ""
    property string tone: ""
    readonly property real min_w: Math.ceil(Math.max(Math.min(caption.implicitWidth, caption_dots.advanceWidth),
                                                     Math.min(shown.implicitWidth, value_dots.advanceWidth))) + 36
    readonly property real pref_w: Math.ceil(Math.max(caption.implicitWidth, shown.implicitWidth)) + 36
    height: 96
    color: "#13161B"
    border.width: 1
    border.color: "#23262D"
    radius: 12
    TextMetrics { id: caption_dots; font: caption.font; text: "…" }
    TextMetrics { id: value_dots; font: shown.font; text: "…" }
    Text {
        id: caption
        objectName: "stat_caption"
        x: 18; y: 16
        width: card.width - 36
        text: card.label
        color: "#6C737F"
        font.family: "Golos Text"
        font.pixelSize: 12
        font.letterSpacing: 1.2
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    StatValue {
        id: shown
        objectName: "stat_value"
        x: 18
        width: card.width - 36
        y: 80 - implicitHeight
        text: card.value
        tone: card.tone
        font.family: "Manrope"
        font.pixelSize: 26
        font.weight: 700
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
