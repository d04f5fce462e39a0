// A dark panel with a title and an optional body; the two looks differ in proportions and type.
// Focusable, hoverable and clickable only while its row owns a focus stop.
import QtQuick
import Quorvex

Rectangle {
    id: card
    property var row: null
    property int focused_stop: 0
    property bool gamepad: true
    signal action(string id, int index)

    readonly property string title: row ? row.text : ""
    readonly property string body: row ? row.detail : ""
    readonly property bool clickable: row ? row.focus_count > 0 : false
    readonly property bool focused: clickable && focused_stop === row.focus_base
    readonly property bool selected: row ? row.value !== 0 : false
    readonly property bool hovered: area.containsMouse

    readonly property real column_h: title_text.implicitHeight + (body_loader.item ? (gamepad ? 10 : 2) + body_loader.item.implicitHeight : 0)
    readonly property real h: gamepad ? Math.max(184, 20 + column_h + 20) : Math.max(62, column_h + 16)
    readonly property real min_h: h
    readonly property real pref_h: h
    readonly property real max_h: h
    readonly property bool stretch: false

    radius: gamepad ? 12 : 8
    color: selected ? "#2A1E0E" : focused ? "#0E1117" : hovered ? "#191D24" : "#13161B"
    border.width: focused ? 2 : 1
    border.color: focused ? "#F2B457" : selected ? "#4A3517" : "#23262D"

    FocusRing {
        objectName: "card_halo"
        active: card.focused
        target_radius: card.radius
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: card.clickable
        hoverEnabled: enabled
        onClicked: card.action(card.row.id, 0)
    }
    readonly property real pad_x: card.gamepad ? 20 : 14
    readonly property real column_y: card.gamepad ? 20 : 8 + (card.height - 16 - card.column_h) / 2
    Text {
        id: title_text
        objectName: "card_title"
        x: card.pad_x
        y: card.column_y
        width: card.width - 2 * card.pad_x
        text: card.title
        color: "#F2F3F5"
        font.family: card.gamepad ? "Manrope" : "Golos Text"
        font.pixelSize: card.gamepad ? 22 : 15
        font.weight: card.gamepad ? 700 : 600
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Loader {
        id: body_loader
        objectName: "card_body"
        active: card.body !== ""
        x: card.pad_x
        y: title_text.y + title_text.implicitHeight + (card.gamepad ? 10 : 2)
        width: card.width - 2 * card.pad_x
        sourceComponent: Component {
            Text {
                text: card.body
                color: card.selected ? "#E8A33D" : "#A2A8B2"
                font.pixelSize: card.gamepad ? 15 : 13
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
