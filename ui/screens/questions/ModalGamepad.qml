// The question overlay in the gamepad look: an opaque backdrop, the question body in a column
// 96 px in from the sides, and the hint line under it while there is one.
import QtQuick
import Quorvex

Rectangle {
    id: look
    property var actions: qv.ask_actions
    property string title: qv.ask_title
    property string body: qv.ask_body
    property string technical: qv.ask_technical
    property string hint: qv.ask_hint
    property string tone: qv.ask_tone
    property int focused: qv.focus_index
    property bool show_glyphs: qv.show_glyphs
    signal answered(string id)
    onAnswered: (id) => qv.answer(id)

    readonly property real hint_height: hintLine.active ? hintLine.height : 0
    color: "#08090C"

    ModalBody {
        objectName: "modal_body"
        x: 96
        y: 48
        width: look.width - 192
        height: look.height - 80 - (hintLine.active ? look.hint_height + 16 : 0)
        actions: look.actions
        title: look.title
        body: look.body
        technical: look.technical
        tone: look.tone
        focused: look.focused
        show_glyphs: look.show_glyphs
        mouse_mode: false
        onAnswered: (id) => look.answered(id)
    }
    Loader {
        id: hintLine
        active: look.hint !== ""
        x: 96
        y: look.height - 32 - look.hint_height
        sourceComponent: Component {
            Text {
                objectName: "modal_hint"
                width: look.width - 192
                text: look.hint
                font.family: "Golos Text"
                font.pixelSize: 14
                color: "#6C737F"
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
