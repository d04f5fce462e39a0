// One row of a content page: the block of the row's kind (exact, case-sensitive) and the page's
// look, or nothing for a kind it does not know; an empty slot still takes the page's spacing.
import QtQuick
import QtQuick.Layouts

Loader {
    id: slot
    required property int index
    required property var model
    property Item page: null
    readonly property var row: model
    readonly property bool mouse_look: page ? page.mouse_look : false
    readonly property int focused_stop: page ? page.focused_stop : 0
    readonly property string kind: row ? row.kind : ""

    function act(id, number) { if (page) page.action(id, number) }

    Layout.fillWidth: true
    Layout.minimumHeight: item ? item.min_h : 0
    Layout.preferredHeight: item ? Math.max(item.min_h, item.pref_h) : 0
    Layout.maximumHeight: item ? item.max_h : 0
    Layout.fillHeight: item ? item.stretch : false

    sourceComponent: kind === "heading" ? heading
                   : kind === "text" ? text_block
                   : kind === "spacer" ? spacer
                   : kind === "button-row" ? buttons
                   : kind === "hero" ? hero
                   : kind === "image" ? image
                   : kind === "card" ? (mouse_look ? card_mouse : card_gamepad)
                   : kind === "checkbox" ? (mouse_look ? checkbox_mouse : checkbox_gamepad)
                   : kind === "form" ? form
                   : kind === "stat-cards" ? (mouse_look ? stats_mouse : stats_gamepad)
                   : kind === "checklist" ? (mouse_look ? checklist_mouse : checklist_gamepad)
                   : kind === "rich-log" ? (mouse_look ? log_mouse : log_gamepad)
                   : null

    Component {
        id: heading
        Text {
            objectName: "heading_block"
            readonly property real min_h: implicitHeight
            readonly property real pref_h: implicitHeight
            readonly property real max_h: Infinity
            readonly property bool stretch: false
            text: slot.row.text
            color: "#F2F3F5"
            font.family: "Manrope"
            font.weight: 800
            font.pixelSize: slot.mouse_look ? 18 : 44
            wrapMode: Text.WordWrap
            verticalAlignment: Text.AlignTop
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    Component {
        id: text_block
        Text {
            objectName: "text_block"
            readonly property real min_h: implicitHeight
            readonly property real pref_h: implicitHeight
            readonly property real max_h: Infinity
            readonly property bool stretch: false
            text: slot.row.text
            color: "#A2A8B2"
            font.pixelSize: slot.mouse_look ? 13 : 19
            wrapMode: Text.WordWrap
            verticalAlignment: Text.AlignTop
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    Component {
        id: spacer
        Item {
            objectName: "spacer_block"
            readonly property real min_h: slot.row.height
            readonly property real pref_h: 0
            readonly property real max_h: slot.row.height
            readonly property bool stretch: true
        }
    }
    Component { id: buttons; ButtonRowBlock { objectName: "button_row_block"; row: slot.row; focused_stop: slot.focused_stop; onAction: (id, i) => slot.act(id, i) } }
    Component { id: hero; Hero { objectName: "hero_block"; row: slot.row; compact: slot.mouse_look } }
    Component { id: image; ImagePlate { objectName: "image_block"; row: slot.row; compact: slot.mouse_look } }
    Component { id: card_gamepad; CardGamepad { objectName: "card_gamepad"; row: slot.row; focused_stop: slot.focused_stop; onAction: (id, i) => slot.act(id, i) } }
    Component { id: card_mouse; CardMouse { objectName: "card_mouse"; row: slot.row; focused_stop: slot.focused_stop; onAction: (id, i) => slot.act(id, i) } }
    Component { id: checkbox_gamepad; CheckboxGamepad { objectName: "checkbox_gamepad"; row: slot.row; focused_stop: slot.focused_stop; onAction: (id, i) => slot.act(id, i) } }
    Component { id: checkbox_mouse; CheckboxMouse { objectName: "checkbox_mouse"; row: slot.row; focused_stop: slot.focused_stop; onAction: (id, i) => slot.act(id, i) } }
    Component { id: form; FormBlock { objectName: "form_block"; row: slot.row; mouse_look: slot.mouse_look; focused_stop: slot.focused_stop; onAction: (id, i) => slot.act(id, i) } }
    Component { id: stats_gamepad; StatCardsBlock { objectName: "stats_gamepad"; row: slot.row; mouse_look: false } }
    Component { id: stats_mouse; StatCardsBlock { objectName: "stats_mouse"; row: slot.row; mouse_look: true } }
    Component { id: checklist_gamepad; ChecklistBlock { objectName: "checklist_gamepad"; row: slot.row; mouse_look: false; page: slot.page } }
    Component { id: checklist_mouse; ChecklistBlock { objectName: "checklist_mouse"; row: slot.row; mouse_look: true; page: slot.page } }
    Component { id: log_gamepad; RichLogGamepad { objectName: "rich_log_gamepad"; row: slot.row; focused_stop: slot.focused_stop; onAction: (id, i) => slot.act(id, i) } }
    Component { id: log_mouse; RichLogMouse { objectName: "rich_log_mouse"; row: slot.row; focused_stop: slot.focused_stop; onAction: (id, i) => slot.act(id, i) } }
}
