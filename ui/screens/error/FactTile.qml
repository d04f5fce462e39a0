// One fact of the error screen: a caption over a monospaced value that wraps anywhere.
import QtQuick

Rectangle {
    id: tile
    property string label: ""
    property string value: ""
    property bool mouse_mode: false
    readonly property real pad: mouse_mode ? 8 : 12

    implicitWidth: Math.max(caption.implicitWidth, valueText.implicitWidth) + 2 * pad
    implicitHeight: caption.implicitHeight + 2 + valueText.height + 2 * pad
    color: "#0B0E12"
    border.width: 1
    border.color: "#16191F"
    radius: 8

    Text {
        id: caption
        objectName: "fact_label"
        x: tile.pad
        y: tile.pad
        width: tile.width - 2 * tile.pad
        text: tile.label
        font.family: "Golos Text"
        font.pixelSize: tile.mouse_mode ? 10 : 12
        font.letterSpacing: 0.8
        color: "#6C737F"
        clip: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        id: valueText
        objectName: "fact_value"
        x: tile.pad
        y: caption.y + caption.implicitHeight + 2
        width: tile.width - 2 * tile.pad
        text: tile.value
        font.family: "JetBrains Mono"
        font.pixelSize: tile.mouse_mode ? 13 : 16
        color: "#F2F3F5"
        wrapMode: Text.WrapAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
