// One finish note: a box coloured by tone with its dot, text, optional detail line and up to
// two pills at the right end (the alternative one left of the main one). The screens pass the
// sizes of their look and the pills' focus flags.
import QtQuick
import Quorvex

Rectangle {
    id: row
    property string tone: "ok"
    property string text: ""
    property string detail: ""
    property string main_label: ""
    property string alt_label: ""
    property bool main_focused: false
    property bool alt_focused: false
    property real text_size: 16
    property real detail_size: 14
    property real action_text_size: 15
    property real action_height: 40
    property real dot_size: 22
    property real padding_x: 18
    property real padding_y: 14
    property real row_min_height: 52
    signal main_clicked()
    signal alt_clicked()

    readonly property real pad_y: detail !== "" ? padding_y : 0
    readonly property real text_x: padding_x + dot_size + 14
    readonly property real right_edge: width - padding_x
    readonly property real main_x: mainPill.active ? right_edge - mainPill.width : right_edge + 14
    readonly property real alt_x: altPill.active ? main_x - 14 - altPill.width : main_x
    readonly property real column_width: Math.max(0, alt_x - 14 - text_x)
    readonly property real column_height: label.implicitHeight + (detailLine.active ? 3 + detailLine.height : 0)
    readonly property real inner_height: Math.max(dot_size, column_height,
                                                  (mainPill.active || altPill.active) ? action_height : 0)

    implicitHeight: Math.max(row_min_height, inner_height + 2 * pad_y)
    height: implicitHeight
    radius: 8
    border.width: 1
    color: tone === "error" ? "#1A0F0D" : tone === "warn" ? "#332B12" : "#13161B"
    border.color: tone === "error" ? "#5A2A22" : tone === "warn" ? "#4A3517" : "#23262D"

    ToneDot {
        objectName: "note_dot"
        tone: row.tone
        size: row.dot_size
        glyph_size: 0.6 * row.dot_size
        x: row.padding_x
        y: (row.height - row.dot_size) / 2
    }
    Text {
        id: label
        objectName: "note_text"
        x: row.text_x
        y: (row.height - row.column_height) / 2
        width: row.column_width
        text: row.text
        font.family: "Golos Text"
        font.pixelSize: row.text_size
        color: row.tone === "error" ? "#FF8C7A" : row.tone === "warn" ? "#ECCC54" : "#F2F3F5"
        wrapMode: Text.WordWrap
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Loader {
        id: detailLine
        active: row.detail !== ""
        x: row.text_x
        y: label.y + label.implicitHeight + 3
        sourceComponent: Component {
            Text {
                objectName: "note_detail"
                width: row.column_width
                text: row.detail
                font.family: "Golos Text"
                font.pixelSize: row.detail_size
                color: "#A2A8B2"
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
    Loader {
        id: altPill
        objectName: "note_alt"
        active: row.alt_label !== ""
        x: row.alt_x
        y: (row.height - row.action_height) / 2
        sourceComponent: Component {
            ActionPill {
                text: row.alt_label
                font_size: row.action_text_size
                pill_height: row.action_height
                focused: row.alt_focused
                onClicked: row.alt_clicked()
            }
        }
    }
    Loader {
        id: mainPill
        objectName: "note_main"
        active: row.main_label !== ""
        x: row.main_x
        y: (row.height - row.action_height) / 2
        sourceComponent: Component {
            ActionPill {
                text: row.main_label
                font_size: row.action_text_size
                pill_height: row.action_height
                focused: row.main_focused
                onClicked: row.main_clicked()
            }
        }
    }
}
