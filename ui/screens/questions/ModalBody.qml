// The question's content, shared by both looks: the tone mark beside title, body and the
// technical box, free space, then one answer row per action at the bottom.
import QtQuick
import Quorvex

Item {
    id: mb
    property var actions
    property string title: ""
    property string body: ""
    property string technical: ""
    property string tone: "warning"
    property bool mouse_mode: false
    property int focused: 0
    property bool show_glyphs: false
    signal answered(string id)

    readonly property real mark_size: mouse_mode ? 40 : 56
    readonly property real main_gap: mouse_mode ? 12 : 18
    readonly property real row_gap: mouse_mode ? 14 : 18
    readonly property real inset: mouse_mode ? 10 : 14
    readonly property real text_x: mark_size + row_gap
    readonly property real text_width: Math.max(0, width - text_x)
    readonly property real header_height: Math.max(mark_size, texts.height)

    implicitHeight: header_height + answers.height + 2 * main_gap

    AskToneMark {
        objectName: "ask_mark"
        tone: mb.tone
        large: !mb.mouse_mode
    }
    Column {
        id: texts
        x: mb.text_x
        width: mb.text_width
        spacing: 8
        Text {
            objectName: "ask_title"
            width: parent.width
            text: mb.title
            font.family: "Manrope"
            font.weight: 800
            font.pixelSize: mb.mouse_mode ? 22 : 32
            color: "#F2F3F5"
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "ask_body"
            width: parent.width
            text: mb.body
            font.family: "Golos Text"
            font.pixelSize: mb.mouse_mode ? 14 : 19
            color: "#A2A8B2"
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Loader {
            active: mb.technical !== ""
            visible: active
            sourceComponent: Component {
                Rectangle {
                    objectName: "ask_technical"
                    width: mb.text_width
                    height: tech.implicitHeight + 2 * mb.inset
                    color: "#0B0E12"
                    border.width: 1
                    border.color: "#16191F"
                    radius: 8
                    Text {
                        id: tech
                        x: mb.inset
                        y: mb.inset
                        width: parent.width - 2 * mb.inset
                        text: mb.technical
                        font.family: "JetBrains Mono"
                        font.pixelSize: mb.mouse_mode ? 12 : 15
                        color: "#6C737F"
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }
    }
    Column {
        id: answers
        objectName: "ask_answers"
        y: mb.height - height
        width: mb.width
        spacing: 8
        Repeater {
            model: mb.actions
            ActionButton {
                width: answers.width
                action: ({ detail: model.detail, id: model.id, tone: model.tone, label: model.label })
                is_focused: mb.focused === index
                mouse_mode: mb.mouse_mode
                show_glyphs: mb.show_glyphs
                onClicked: mb.answered(action.id)
            }
        }
    }
}
