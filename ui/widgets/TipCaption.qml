// The tip card's caption line: always empty text in amber. The install screens carry it
// switched off.
import QtQuick

Text {
    property bool has_shots: false
    property real pad_with_shots: 16
    property real pad_without: 32
    readonly property real pad: has_shots ? pad_with_shots : pad_without
    text: ""
    font.family: "Golos Text"
    font.pixelSize: 11
    font.weight: 600
    font.letterSpacing: 1.1
    color: "#E8A33D"
    verticalAlignment: Text.AlignTop
    horizontalAlignment: has_shots ? Text.AlignLeft : Text.AlignHCenter
    clip: true
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
