// The dependency-installer list: an amber caption, one tickable row per installer and a note.
// A click on a row raises `flip` with its index; the tick shows what the controller writes back.
import QtQuick
import Quorvex

Column {
    id: list
    property ReadyLook look
    property string caption: ""
    property string note: ""
    property var rows: null
    // The key stop of the first row, and the focused stop (-1: none).
    property int first_stop: -1
    property int focused_stop: -1
    signal flip(int index)
    function row_at(i) { return rows_repeater.itemAt(i) }

    spacing: 6

    Text {
        objectName: "caption"
        width: list.width
        text: list.caption
        font.family: "Golos Text"
        font.pixelSize: 12
        font.letterSpacing: 1
        color: "#ECCC54"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Repeater {
        id: rows_repeater
        model: list.rows
        delegate: Rectangle {
            id: row
            required property int index
            required property string label
            required property bool checked
            readonly property bool focused: list.first_stop >= 0 && list.focused_stop === list.first_stop + index
            objectName: "depot_" + index
            width: list.width
            height: list.look.depot_height
            radius: 8
            color: checked ? "#2A1E0E" : "#0B0E12"
            border.color: focused ? "#F2B457" : checked ? "#E8A33D" : "#16191F"
            border.width: focused ? 2 : 1
            FocusRing { active: row.focused; target_radius: 8 }

            MouseArea {
                objectName: "hit"
                anchors.fill: parent
                onClicked: list.flip(row.index)
            }
            CheckBox {
                objectName: "box"
                x: 12
                y: (row.height - 22) / 2
                size: 22
                radius: 5
                checked: row.checked
                edge: "#6C737F"
                glyph_size: 14
                glyph_weight: 800
            }
            Text {
                objectName: "label"
                x: 46
                width: Math.max(0, Math.min(implicitWidth, row.width - 46 - 12 - 12))
                height: row.height
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                text: row.label
                font.family: "Golos Text"
                font.pixelSize: list.look.depot_label_size
                color: "#F2F3F5"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
    Text {
        objectName: "note"
        width: list.width
        text: list.note
        wrapMode: Text.WordWrap
        font.family: "Golos Text"
        font.pixelSize: list.look.depot_note_size
        color: "#6C737F"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
