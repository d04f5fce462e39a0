// The question overlay in the mouse look: the window dimmed and a 560 px
// card in the middle with the tone's strip along its top and the question body inside.
import QtQuick
import Quorvex

Item {
    id: look
    property var actions: qv.ask_actions
    property string title: qv.ask_title
    property string body: qv.ask_body
    property string technical: qv.ask_technical
    property string tone: qv.ask_tone
    property int focused: qv.focus_index
    signal answered(string id)
    onAnswered: (id) => qv.answer(id)

    readonly property color border_color: tone === "danger" ? "#5A2A22" : tone === "warning" ? "#4A3517" : "#2A3A54"
    readonly property color strip_color: tone === "danger" ? "#F2604C" : tone === "warning" ? "#ECCC54" : "#5FA8F5"
    readonly property real card_height: inner.implicitHeight + 44

    Rectangle {
        anchors.fill: parent
        color: "#E0000000"
    }
    Rectangle {
        id: card
        objectName: "modal_card"
        width: 560
        height: look.card_height
        x: (look.width - 560) / 2
        y: (look.height - height) / 2
        color: "#13161B"
        border.width: 1
        border.color: look.border_color
        radius: 14
        // The strip follows the card's rounded top: a rounded bar cut to its top 4 px.
        Item {
            x: 1
            y: 1
            width: card.width - 2
            height: 3
            clip: true
            Rectangle {
                objectName: "modal_strip"
                width: parent.width
                height: 30
                radius: 13
                color: look.strip_color
            }
        }
        ModalBody {
            id: inner
            objectName: "modal_body"
            x: 22
            y: 26
            width: 516
            height: card.height - 4 - 44
            actions: look.actions
            title: look.title
            body: look.body
            technical: look.technical
            tone: look.tone
            focused: look.focused
            show_glyphs: false
            mouse_mode: true
            onAnswered: (id) => look.answered(id)
        }
    }
}
