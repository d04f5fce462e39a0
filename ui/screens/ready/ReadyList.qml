// The contents list (green ticks, sizes at the right end) or the changes list (amber arrows):
// a caption over one fixed-height row per model row. Information only: no input.
import QtQuick
import Quorvex

Column {
    id: list
    property ReadyLook look
    property string caption: ""
    property var rows: null
    // The changes list: amber caption and arrows, no sizes.
    property bool changes: false

    spacing: 6

    Text {
        objectName: "caption"
        width: list.width
        text: list.caption
        font.family: "Golos Text"
        font.pixelSize: 12
        font.letterSpacing: 1
        color: list.changes ? "#ECCC54" : "#6C737F"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Repeater {
        model: list.rows
        delegate: Item {
            id: row
            required property int index
            required property string label
            required property string size
            objectName: "row_" + index
            width: list.width
            height: list.look.row_height

            readonly property real size_cell: list.changes ? 0 : size_text.implicitWidth + 10
            Text {
                id: mark
                objectName: "mark"
                height: row.height
                verticalAlignment: Text.AlignVCenter
                text: list.changes ? "→" : "✓"
                font.family: "Golos Text"
                font.pixelSize: list.look.row_mark_size
                color: list.changes ? "#ECCC54" : "#4BDE87"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "label"
                x: mark.implicitWidth + 10
                // The spacer's cell keeps its gap; the label gives way first and is elided.
                width: Math.max(0, Math.min(implicitWidth, row.width - x - 10 - row.size_cell))
                height: row.height
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                text: row.label
                font.family: "Golos Text"
                font.pixelSize: list.look.row_text_size
                color: "#F2F3F5"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                id: size_text
                objectName: "size"
                visible: !list.changes
                x: row.width - implicitWidth
                height: row.height
                verticalAlignment: Text.AlignVCenter
                text: row.size
                font.family: "JetBrains Mono"
                font.pixelSize: list.look.row_size_size
                color: "#6C737F"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
