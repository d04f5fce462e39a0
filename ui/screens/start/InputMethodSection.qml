// The start sheet's question how the installer will be driven: a caption and two choices.
import QtQuick
import Quorvex

Column {
    id: section
    property string caption: ""
    property string input_kind: "mouse"
    property string mouse_label: ""
    property string mouse_hint: ""
    property string touch_label: ""
    property string touch_hint: ""
    property int focus_stop: -1  // 0 mouse, 1 touch
    signal pick_input(string kind)

    width: 416
    spacing: 6
    Text {
        width: 416
        clip: true
        text: section.caption
        font.pixelSize: 11
        font.letterSpacing: 1
        color: "#6C737F"
    }
    SheetChoice {
        width: 416
        label: section.mouse_label
        hint: section.mouse_hint
        selected: section.input_kind === "mouse"
        focused: section.focus_stop === 0
        onClicked: section.pick_input("mouse")
    }
    SheetChoice {
        width: 416
        label: section.touch_label
        hint: section.touch_hint
        selected: section.input_kind === "touch"
        focused: section.focus_stop === 1
        onClicked: section.pick_input("touch")
    }
}
