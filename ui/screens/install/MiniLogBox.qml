// The newest log lines of the gamepad install screen while its log sheet is closed: clock and
// text, the newest at the bottom, errors and warnings in their colours.
import QtQuick

Rectangle {
    id: box
    property var lines: null
    readonly property real row_height: measure.implicitHeight
    readonly property int rows: lines ? lines.count : 0
    readonly property real preferred_height: 28 + rows * row_height + Math.max(0, rows - 1) * 4
    // 28 of padding and the widest row: its clock, 8, and its line (at least an ellipsis).
    property real preferred_width: 28
    property real minimum_width: 28
    function refresh() {
        var pref = 28, min = 28
        for (var i = 0; i < rep.count; ++i) {
            var r = rep.itemAt(i)
            if (!r) continue
            pref = Math.max(pref, 28 + r.clock_width + 8 + r.line_width)
            min = Math.max(min, 28 + r.clock_width + 8 + ellipsis.implicitWidth)
        }
        preferred_width = pref
        minimum_width = min
    }

    color: "#08090C"
    border.color: "#16191F"
    border.width: 1
    radius: 8
    clip: true

    Text { id: measure; visible: false; text: "0"; font.family: "JetBrains Mono"; font.pixelSize: 12 }
    Text { id: ellipsis; visible: false; text: "…"; font.family: "JetBrains Mono"; font.pixelSize: 12 }

    Repeater {
        id: rep
        model: box.lines
        onItemAdded: box.refresh()
        onItemRemoved: box.refresh()
        delegate: Item {
            id: row
            required property int index
            required property string stamp
            required property string text
            required property string tone
            x: 14
            y: box.height - 14 - box.row_height - (box.rows - 1 - index) * (box.row_height + 4)
            width: box.width - 28
            height: box.row_height
            readonly property real clock_width: clock.implicitWidth
            readonly property real line_width: line.implicitWidth
            onClock_widthChanged: box.refresh()
            onLine_widthChanged: box.refresh()
            Text {
                id: clock
                text: row.stamp
                font.family: "JetBrains Mono"
                font.pixelSize: 12
                color: "#6C737F"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                id: line
                x: clock.implicitWidth + 8
                width: Math.max(0, row.width - x)
                text: row.text
                font.family: "JetBrains Mono"
                font.pixelSize: 12
                color: row.tone === "error" ? "#FF8C7A" : row.tone === "warn" ? "#ECCC54" : "#A2A8B2"
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
