// The first page in the mouse look: the game's title, the question, and two radio rows. A row
// click sets the language at once and reports it; going on is the frame's primary button.
import QtQuick
import QtQuick.Layouts
import Quorvex
import "../../Nav.js" as Nav

Item {
    id: page
    // Nothing shows the focus while a layer covers the screen.
    readonly property int focus_at: Nav.screenFocus(typeof root === "undefined" ? null : root, qv)
    implicitHeight: column.height
    Layout.minimumHeight: column.height
    Layout.maximumHeight: column.height
    // One line each: the widest of the title, the question and a row's label and hint.
    Layout.minimumWidth: Math.max(title.implicitWidth, subtitle.implicitWidth,
                                  row_width(ru_label.width, ru_hint.width), row_width(en_label.width, en_hint.width))

    function row_width(label, hint) { return 12 + 18 + 10 + label + 10 + hint + 12 }
    TextMetrics { id: ru_label; font.family: "Golos Text"; font.pixelSize: 15; text: row_ru.label }
    TextMetrics { id: ru_hint; font.family: "Golos Text"; font.pixelSize: 12; text: row_ru.hint }
    TextMetrics { id: en_label; font.family: "Golos Text"; font.pixelSize: 15; text: row_en.label }
    TextMetrics { id: en_hint; font.family: "Golos Text"; font.pixelSize: 12; text: row_en.hint }

    function pick(stop, code) {
        qv.focus_index = stop
        qv.lang = code
        qv.language_picked(code)
    }

    Column {
        id: column
        width: page.width
        spacing: 6
        Text {
            id: title
            objectName: "title"
            width: parent.width
            text: qv.game_name
            font.family: "Manrope"
            font.pixelSize: 20
            font.weight: 700
            color: "#F2F3F5"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            id: subtitle
            objectName: "subtitle"
            width: parent.width
            text: qv.w.language_question
            font.family: "Golos Text"
            font.pixelSize: 13
            color: "#6C737F"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item {
            width: parent.width
            height: 8
        }
        RadioRow {
            id: row_ru
            objectName: "row_ru"
            width: parent.width
            label: "Русский"
            hint: qv.w.language_system
            selected: qv.lang === "ru"
            focused: page.focus_at === 0
            onClicked: page.pick(0, "ru")
        }
        RadioRow {
            id: row_en
            objectName: "row_en"
            width: parent.width
            label: "English"
            hint: qv.lang === "en" ? "system default" : ""
            selected: qv.lang === "en"
            focused: page.focus_at === 1
            onClicked: page.pick(1, "en")
        }
    }
}
