// One answer row of a question: label, optional detail line and, in the gamepad look, the
// controller glyph of its tone. A click answers at once; focus comes from the window.
import QtQuick
import Quorvex
import "../../Assets.js" as Assets

Rectangle {
    id: row
    property var action: ({ detail: "", id: "", tone: "", label: "" })
    property bool mouse_mode: false
    property bool is_focused: false
    property bool show_glyphs: false
    signal clicked()

    readonly property bool safe: action.tone === "safe"
    readonly property bool danger: action.tone === "danger"
    readonly property url glyph: safe ? Assets.glyph_a : danger ? Assets.glyph_x : Assets.glyph_y
    readonly property real text_x: show_glyphs ? 56 : 14
    readonly property color label_color: safe && is_focused ? "#0B0E12" : danger ? "#FF8C7A" : "#F2F3F5"
    readonly property color detail_color: safe && is_focused ? "#0B0E12" : "#6C737F"

    implicitHeight: mouse_mode ? 56 : 72
    implicitWidth: 28 + Math.max(labelWidth.advanceWidth, detailLine.active ? detailWidth.advanceWidth : 0)
                   + (show_glyphs ? 42 : 0)
    height: implicitHeight
    radius: 10
    color: safe ? (is_focused ? "#E8A33D" : "#2A1E0E") : danger ? "#3A1E1A" : "#0B0E12"
    border.width: is_focused ? 2 : 1
    border.color: danger ? (is_focused ? "#F2604C" : "#5A2A22") : is_focused ? "#F2B457" : "#16191F"
    FocusRing { active: row.is_focused; target_radius: 10 }

    // Natural widths without the elision the row's own width causes.
    TextMetrics { id: labelWidth; font: label.font; text: row.action.label }
    TextMetrics { id: detailWidth; font.family: "Golos Text"; font.pixelSize: row.mouse_mode ? 12 : 14; text: row.action.detail }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: row.clicked()
    }
    Loader {
        active: row.show_glyphs
        x: 14
        y: (row.height - 30) / 2
        sourceComponent: Component { Glyph { objectName: "answer_glyph"; source: row.glyph; size: 30 } }
    }
    Item {
        id: column
        x: row.text_x
        width: Math.max(0, row.width - row.text_x - 14)
        height: row.height
        readonly property real stack: label.implicitHeight + (detailLine.active ? 2 + detailLine.height : 0)
        Text {
            id: label
            objectName: "answer_label"
            y: (column.height - column.stack) / 2
            width: column.width
            text: row.action.label
            font.family: "Golos Text"
            font.weight: 600
            font.pixelSize: row.mouse_mode ? 15 : 18
            color: row.label_color
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Loader {
            id: detailLine
            active: row.action.detail !== "" && row.action.detail !== undefined
            y: label.y + label.implicitHeight + 2
            sourceComponent: Component {
                Text {
                    objectName: "answer_detail"
                    width: column.width
                    text: row.action.detail
                    font.family: "Golos Text"
                    font.pixelSize: row.mouse_mode ? 12 : 14
                    color: row.detail_color
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
}
