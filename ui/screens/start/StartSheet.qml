// The first sheet: a dimmed backdrop and a centred panel with the language choices, the
// input-method question while asked, and the go button. It decides nothing: presses are
// reported through its three callbacks.
import QtQuick
import Quorvex

Rectangle {
    id: sheet
    property bool ask_input: false
    property string cta: ""
    property string game_name: ""
    property string subtitle: ""
    property string lang: "ru"
    property string ru_label: ""
    property string ru_hint: ""
    property string en_label: ""
    property string en_hint: ""
    property string input_caption: ""
    property string input_kind: "mouse"
    property string mouse_label: ""
    property string mouse_hint: ""
    property string touch_label: ""
    property string touch_hint: ""
    // The focused stop of the sheet (ru, en, [mouse, touch,] go); -1 when the keys are elsewhere.
    property int focus_stop: -1
    readonly property int go_stop: ask_input ? 4 : 2
    signal go()
    signal pick_lang(string code)
    signal pick_input(string kind)

    color: "#E0000000"

    // Clicks on the dimmed area stop here.
    PointerShield {}

    Rectangle {
        id: panel
        objectName: "sheet_panel"
        width: 460
        height: content.height + 44
        x: (sheet.width - width) / 2
        y: (sheet.height - height) / 2
        color: "#13161B"
        border.width: 1
        border.color: "#16191F"
        radius: 14

        Column {
            id: content
            x: 22
            y: 22
            width: 416
            spacing: 14

            Column {
                objectName: "sheet_header"
                width: 416
                spacing: 2
                Text {
                    width: 416
                    text: "QUORVEX"
                    font.family: "Manrope"
                    font.pixelSize: 12
                    font.letterSpacing: 2
                    color: "#E8A33D"
                }
                Text {
                    width: 416
                    text: sheet.game_name
                    font.family: "Manrope"
                    font.pixelSize: 22
                    font.weight: 800
                    color: "#F2F3F5"
                    wrapMode: Text.Wrap
                }
                Text {
                    width: 416
                    text: sheet.subtitle
                    font.pixelSize: 13
                    color: "#6C737F"
                    wrapMode: Text.Wrap
                }
            }

            Column {
                width: 416
                spacing: 6
                SheetChoice {
                    objectName: "sheet_ru"
                    width: 416
                    label: sheet.ru_label
                    hint: sheet.ru_hint
                    selected: sheet.lang === "ru"
                    focused: sheet.focus_stop === 0
                    onClicked: sheet.pick_lang("ru")
                }
                SheetChoice {
                    objectName: "sheet_en"
                    width: 416
                    label: sheet.en_label
                    hint: sheet.en_hint
                    selected: sheet.lang === "en"
                    focused: sheet.focus_stop === 1
                    onClicked: sheet.pick_lang("en")
                }
            }

            Loader {
                objectName: "sheet_input"
                width: 416
                active: sheet.ask_input
                visible: active
                sourceComponent: Component {
                    InputMethodSection {
                        caption: sheet.input_caption
                        input_kind: sheet.input_kind
                        mouse_label: sheet.mouse_label
                        mouse_hint: sheet.mouse_hint
                        touch_label: sheet.touch_label
                        touch_hint: sheet.touch_hint
                        focus_stop: sheet.focus_stop - 2
                        onPick_input: (kind) => sheet.pick_input(kind)
                    }
                }
            }

            Rectangle {
                objectName: "sheet_go"
                width: 416
                height: 44
                radius: 10
                color: "#E8A33D"
                border.width: sheet.focus_stop === sheet.go_stop ? 2 : 0
                border.color: "#0B0E12"
                FocusRing { active: sheet.focus_stop === sheet.go_stop; target_radius: 10 }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: sheet.go()
                }
                Text {
                    anchors.centerIn: parent
                    text: sheet.cta
                    font.family: "Golos Text"
                    font.pixelSize: 15
                    font.weight: 700
                    color: "#0B0E12"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
    }
}
