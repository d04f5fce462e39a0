// One install stage as a chip: done (green, a check mark), under way (amber border, bold title)
// or ahead (dark, grey title). The looks differ only in their size set; the gamepad one also
// shows the "2 of 6" position.
import QtQuick

Rectangle {
    id: chip
    property string title: ""
    property string position: ""
    property int state_value: 0
    property bool show_position: false
    // Size set.
    property real chip_height: 38
    property real side_padding: 10
    property real gap: 6
    property real mark_size: 13
    property real title_size: 13
    property real position_size: 13

    readonly property real mark_width: mark.implicitWidth
    readonly property real position_width: show_position ? pos.implicitWidth : 0
    readonly property real fixed_width: 2 * side_padding + mark_width + gap + (show_position ? gap + position_width : 0)
    readonly property real preferred_width: fixed_width + label.implicitWidth
    readonly property real minimum_width: fixed_width + ellipsis.implicitWidth
    // The content keeps its natural widths and is centred; only the title gives way.
    readonly property real title_width: Math.max(0, Math.min(label.implicitWidth, width - fixed_width))
    readonly property real content_x: Math.max(side_padding, (width - (fixed_width - 2 * side_padding) - title_width) / 2)

    height: chip_height
    radius: 8
    border.width: 1
    color: state_value === 2 ? "#12301F" : state_value === 1 ? "#2A1E0E" : "#0B0E12"
    border.color: state_value === 2 ? "#1E4A31" : state_value === 1 ? "#E8A33D" : "#16191F"

    Text {
        id: mark
        objectName: "check_mark"
        x: chip.content_x
        height: chip.chip_height
        text: chip.state_value === 2 ? "✓" : ""
        font.family: "Golos Text"
        font.pixelSize: chip.mark_size
        color: "#4BDE87"
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        id: label
        objectName: "chip_label"
        x: chip.content_x + chip.mark_width + chip.gap
        width: chip.title_width
        height: chip.chip_height
        text: chip.title
        font.family: "Golos Text"
        font.pixelSize: chip.title_size
        font.weight: chip.state_value === 1 ? 700 : 400
        color: chip.state_value === 0 ? "#6C737F" : "#F2F3F5"
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        id: ellipsis
        visible: false
        text: "…"
        font: label.font
    }
    Text {
        id: pos
        objectName: "chip_position"
        visible: chip.show_position
        x: label.x + label.width + chip.gap
        height: chip.chip_height
        text: chip.position
        font.family: "JetBrains Mono"
        font.pixelSize: chip.position_size
        color: "#6C737F"
        verticalAlignment: Text.AlignVCenter
        clip: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
