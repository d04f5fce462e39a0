// A low one-line metric strip: the caption at the left, the value right-aligned beside it.
import QtQuick
import Quorvex

Rectangle {
    id: card
    property string label: ""
    property string value: ""
    property string tone: ""
    readonly property real min_w: Math.ceil(Math.min(caption_w, caption_dots.advanceWidth) + Math.min(shown.implicitWidth, value_dots.advanceWidth)) + 32
    readonly property real pref_w: Math.ceil(caption_w + shown.implicitWidth) + 32
    // The caption keeps its natural width unless the card is too narrow for both texts.
    readonly property real caption_w: caption.implicitWidth
    readonly property real caption_shown: Math.max(Math.min(caption_w, caption_dots.advanceWidth),
                                                   Math.min(caption_w, width - 32 - Math.min(shown.implicitWidth, value_dots.advanceWidth)))
    height: 32
    color: "#13161B"
    border.width: 1
    border.color: "#23262D"
    radius: 5
    TextMetrics { id: caption_dots; font: caption.font; text: "…" }
    TextMetrics { id: value_dots; font: shown.font; text: "…" }
    Text {
        id: caption
        objectName: "stat_caption"
        x: 12
        width: card.caption_shown
        height: 32
        text: card.label
        color: "#6C737F"
        font.family: "Golos Text"
        font.pixelSize: 11
        font.letterSpacing: 1.1
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    StatValue {
        id: shown
        objectName: "stat_value"
        x: 12 + card.caption_shown + 8
        width: card.width - 12 - x
        height: 32
        text: card.value
        tone: card.tone
        font.family: "Golos Text"
        font.pixelSize: 13
        font.weight: 600
        horizontalAlignment: Text.AlignRight
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
