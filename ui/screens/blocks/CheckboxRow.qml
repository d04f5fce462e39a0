// A full-width row with a tick box and its label. It never changes its own state: the tick
// follows the row the controller writes; a press only reports (id, 0).
import QtQuick
import Quorvex

Rectangle {
    id: box_row
    property var row: null
    property int focused_stop: 0
    property bool gamepad: true
    signal action(string id, int index)
    signal toggled()
    onToggled: if (row) action(row.id, 0)

    readonly property bool checked: row ? row.value !== 0 : false
    readonly property bool focused: row ? focused_stop === row.focus_base : false
    readonly property string label: row ? row.text : ""
    readonly property bool hovered: area.containsMouse

    readonly property real h: gamepad ? 56 : 44
    readonly property real pad: gamepad ? 16 : 14
    readonly property real gap: gamepad ? 14 : 12
    readonly property real side: gamepad ? 22 : 20
    readonly property real min_h: h
    readonly property real pref_h: h
    readonly property real max_h: h
    readonly property bool stretch: false

    radius: 8
    color: checked ? "#2A1E0E" : (gamepad && focused) || hovered ? "#191D24" : "#0E1117"
    border.width: focused ? 2 : 1
    border.color: focused ? "#F2B457" : checked ? (gamepad ? "#4A3517" : "#E8A33D") : "#23262D"

    FocusRing {
        objectName: "checkbox_halo"
        active: box_row.focused
        ring_height: box_row.h + 10
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: box_row.toggled()
    }
    CheckBox {
        objectName: "checkbox_box"
        x: box_row.pad
        y: (box_row.h - box_row.side) / 2
        size: box_row.side
        glyph_size: box_row.gamepad ? 14 : 13
        checked: box_row.checked
        highlighted: box_row.focused
    }
    Text {
        objectName: "checkbox_label"
        x: box_row.pad + box_row.side + box_row.gap
        width: box_row.width - 2 * box_row.pad - box_row.side - box_row.gap
        height: box_row.h
        text: box_row.label
        color: "#F2F3F5"
        font.pixelSize: box_row.gamepad ? 17 : 15
        verticalAlignment: Text.AlignVCenter
        wrapMode: box_row.gamepad ? Text.WordWrap : Text.NoWrap
        clip: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
