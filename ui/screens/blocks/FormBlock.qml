// Read-only rows of a form, a field's label over its current answer; one focus stop per row, and
// a click reports the field's setting name and its position.
import QtQuick
import Quorvex

Item {
    id: block
    property var row: null
    property bool mouse_look: false
    property int focused_stop: 0
    signal action(string id, int index)

    readonly property real row_h: mouse_look ? 52 : 64
    readonly property real gap: mouse_look ? 8 : 12
    readonly property real inset: mouse_look ? 12 : 16
    readonly property int count: rows.count
    readonly property real h: count > 0 ? count * row_h + (count - 1) * gap : 0
    readonly property real min_h: h
    readonly property real pref_h: h
    readonly property real max_h: h
    readonly property bool stretch: false

    Repeater {
        id: rows
        model: block.row ? block.row.items : null
        delegate: Rectangle {
            id: field
            required property int index
            required property string key
            required property string text
            required property string value
            objectName: "form_row"
            readonly property bool focused: block.row && block.focused_stop === block.row.focus_base + index
            x: 0
            y: index * (block.row_h + block.gap)
            width: block.width
            height: block.row_h
            radius: 10
            color: "#0B0E12"
            border.width: focused ? 2 : 1
            border.color: focused ? "#E8A33D" : "#23262D"
            FocusRing { active: field.focused; target_radius: 10 }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                // The form's own position: a field's key is an answer key, never a block position.
                onClicked: if (block.row) block.action(block.row.id, field.index)
            }
            Text {
                id: label
                x: block.inset
                width: field.width - 2 * block.inset
                y: (field.height - label.implicitHeight - 2 - answer.implicitHeight) / 2
                text: field.text
                color: "#A2A8B2"
                font.pixelSize: block.mouse_look ? 12 : 14
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                id: answer
                objectName: "form_value"
                x: block.inset
                width: field.width - 2 * block.inset
                y: label.y + label.implicitHeight + 2
                text: field.value === "" ? "—" : field.value
                color: field.value === "" ? "#6C737F" : "#F2F3F5"
                font.pixelSize: block.mouse_look ? 14 : 17
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
