// One row of the input-check window's navigation table: a round mark that turns green once the
// input has arrived, the key's name, and the control expected to send it.
import QtQuick

Item {
    id: tick
    property string key: ""
    property string hint: ""
    property bool seen: false

    implicitWidth: 22 + 10 + 132 + 10 + hint_text.implicitWidth
    implicitHeight: Math.max(22, key_text.implicitHeight, hint_text.implicitHeight)
    height: implicitHeight

    Rectangle {
        objectName: "mark"
        x: 0
        y: (tick.height - 22) / 2
        width: 22
        height: 22
        radius: 11
        border.width: 1
        color: tick.seen ? "#12301F" : "#0B0E12"
        border.color: tick.seen ? "#4BDE87" : "#23262D"
        Text {
            objectName: "glyph"
            x: (22 - width) / 2
            y: (22 - height) / 2
            text: tick.seen ? "✓" : "·"
            font.family: "Golos Text"
            font.pixelSize: 14
            color: tick.seen ? "#4BDE87" : "#4C525C"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    Text {
        id: key_text
        objectName: "key_text"
        x: 32
        width: 132
        height: tick.height
        text: tick.key
        font.family: "Golos Text"
        font.pixelSize: 16
        color: tick.seen ? "#F2F3F5" : "#6C737F"
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        id: hint_text
        objectName: "hint_text"
        x: 174
        width: Math.max(implicitWidth, tick.width - 174)
        height: tick.height
        text: tick.hint
        font.family: "Golos Text"
        font.pixelSize: 14
        color: "#6C737F"
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
