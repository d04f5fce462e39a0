// The skip-installed card: which of the earlier install's parts are written again, and one
// button to switch; green while they are kept. Only the button reacts.
import QtQuick
import Quorvex

Rectangle {
    id: card
    property ReadyLook look
    property bool kept: false
    property string line: ""
    property string action: ""
    property bool focused: false
    signal flip()

    readonly property real pad: look.card_padding
    implicitHeight: 2 * pad + Math.max(line_text.height, look.button_height)
    radius: 10
    color: kept ? "#12301F" : "#0B0E12"
    border.color: kept ? "#1E4A31" : "#16191F"
    border.width: 1

    Text {
        id: line_text
        objectName: "line"
        x: card.pad
        y: (card.height - height) / 2
        width: Math.max(0, button.x - 12 - x)
        text: card.line
        wrapMode: Text.WordWrap
        font.family: "Golos Text"
        font.pixelSize: card.look.skip_line_size
        color: "#F2F3F5"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    ReadyButton {
        id: button
        objectName: "button"
        x: card.width - card.pad - width
        y: (card.height - height) / 2
        height: card.look.button_height
        text: card.action
        font_size: card.look.button_label_size
        focused: card.focused
        onClicked: card.flip()
    }
}
