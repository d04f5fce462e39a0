// A status card: a mark, a line and an optional note, green while `ok`, amber otherwise. The
// runtime card adds its check and install buttons; the blocked note is the same card without.
import QtQuick
import Quorvex

Rectangle {
    id: card
    property ReadyLook look
    property bool ok: true
    property string line: ""
    property string note: ""
    property bool buttons_shown: false
    property string check_label: ""
    property string install_label: ""
    property bool check_focused: false
    property bool install_focused: false
    signal check()
    signal install()

    readonly property real pad: look.card_padding
    readonly property real inner: height - 2 * pad
    readonly property real actions_width: actions.item ? actions.item.width : 0
    implicitHeight: 2 * pad + Math.max(mark.implicitHeight, texts.height,
                                       buttons_shown ? look.button_height : 0)
    radius: 10
    color: ok ? "#12301F" : "#332B12"
    border.color: ok ? "#1E4A31" : "#4A3517"
    border.width: 1

    Text {
        id: mark
        objectName: "mark"
        x: card.pad
        y: card.pad + (card.inner - height) / 2
        text: card.ok ? "✓" : "!"
        font.family: "Manrope"
        font.pixelSize: card.look.runtime_mark_size
        font.weight: 800
        color: card.ok ? "#4BDE87" : "#ECCC54"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Column {
        id: texts
        objectName: "texts"
        x: card.pad + mark.implicitWidth + 12
        y: card.pad + (card.inner - height) / 2
        width: Math.max(0, card.width - x - card.pad - (actions.item ? card.actions_width + 12 : 0))
        spacing: 2
        Text {
            objectName: "line"
            width: parent.width
            text: card.line
            wrapMode: Text.WordWrap
            font.family: "Golos Text"
            font.pixelSize: card.look.card_line_size
            color: "#F2F3F5"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Loader {
            objectName: "note"
            active: card.note !== ""
            visible: active
            width: parent.width
            sourceComponent: Component {
                Text {
                    width: texts.width
                    text: card.note
                    wrapMode: Text.WordWrap
                    font.family: "Golos Text"
                    font.pixelSize: card.look.card_note_size
                    color: "#6C737F"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
    Loader {
        id: actions
        objectName: "actions"
        active: card.buttons_shown
        x: card.width - card.pad - width
        y: card.pad
        sourceComponent: Component {
            Row {
                spacing: 8
                Loader {
                    objectName: "install"
                    active: card.install_label !== ""
                    visible: active
                    sourceComponent: Component {
                        ReadyButton {
                            objectName: "install_button"
                            height: card.look.button_height
                            accent: true
                            text: card.install_label
                            font_size: card.look.button_label_size
                            focused: card.install_focused
                            onClicked: card.install()
                        }
                    }
                }
                ReadyButton {
                    objectName: "check_button"
                    height: card.look.button_height
                    text: card.check_label
                    font_size: card.look.button_label_size
                    focused: card.check_focused
                    onClicked: card.check()
                }
            }
        }
    }
}
