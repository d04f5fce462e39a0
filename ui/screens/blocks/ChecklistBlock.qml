// A column of status lines (ok, warn, error, pending); display only.
import QtQuick

Item {
    id: block
    property var row: null
    property bool mouse_look: false
    property Item page: null

    readonly property real row_h: mouse_look ? 32 : 46
    readonly property real gap: mouse_look ? 4 : 7
    readonly property int count: rows.count
    readonly property real h: count > 0 ? count * row_h + (count - 1) * gap : 0
    readonly property real min_h: h
    readonly property real pref_h: h
    readonly property real max_h: h
    readonly property bool stretch: false

    Repeater {
        id: rows
        model: block.row ? block.row.items : null
        delegate: ChecklistRow {
            required property int index
            required text
            required tone
            required value
            gamepad: !block.mouse_look
            page: block.page
            y: index * (block.row_h + block.gap)
            width: block.width
        }
    }
}
