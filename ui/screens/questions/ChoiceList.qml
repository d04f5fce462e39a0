// The choice sheet: a heading, an explanation, one row per option and a cancel button, in
// either size set. Focus comes from the window: rows 0 to n-1, then the cancel button (n).
import QtQuick
import Quorvex

Rectangle {
    id: sheet
    property string title: qv.choice_title
    property string body: qv.choice_body
    property string cancel_label: qv.choice_cancel
    property var options: qv.choice_options
    property int focused: qv.focus_index
    property bool mouse_mode: qv.mode
    signal picked(int row)
    signal cancelled()
    onPicked: (row) => qv.chosen(row)
    onCancelled: qv.choice_cancelled()

    readonly property int n: options ? options.count : 0
    readonly property real side: mouse_mode ? 28 : 96
    readonly property real top_pad: mouse_mode ? 22 : 48
    readonly property real bottom_pad: mouse_mode ? 18 : 32
    readonly property real gap: mouse_mode ? 12 : 18
    readonly property real row_height: mouse_mode ? 44 : 56
    readonly property real pitch: row_height + 6
    readonly property real button_height: mouse_mode ? 44 : 54
    readonly property real content_width: width - 2 * side
    readonly property real rows_height: n > 0 ? n * row_height + (n - 1) * 6 : 0
    readonly property real list_room: height - top_pad - bottom_pad - titleText.height - bodyText.height
                                      - button_height - 3 * gap
    readonly property real list_height: Math.max(0, Math.min(list_room, rows_height))
    // Just far enough that the focused row and the gap under it show, never past the end.
    readonly property real scroll: focused <= 0 ? 0
                                   : Math.min(Math.max((focused + 1) * pitch - list_height, 0),
                                              Math.max(rows_height - list_height, 0))

    color: "#08090C"

    Text {
        id: titleText
        objectName: "choice_title"
        x: sheet.side
        y: sheet.top_pad
        width: sheet.content_width
        text: sheet.title
        font.family: "Manrope"
        font.weight: 800
        font.pixelSize: sheet.mouse_mode ? 22 : 32
        color: "#F2F3F5"
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        id: bodyText
        objectName: "choice_body"
        x: sheet.side
        y: titleText.y + titleText.height + sheet.gap
        width: sheet.content_width
        text: sheet.body
        font.family: "Golos Text"
        font.pixelSize: sheet.mouse_mode ? 14 : 18
        color: "#A2A8B2"
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    // The rows' focus ring goes 5 outside a row: the clip reaches 6 past the list on every side
    // so it leaves the ring whole.
    Item {
        id: list_box
        readonly property real ring_room: 6
        x: sheet.side - ring_room
        y: bodyText.y + bodyText.height + sheet.gap - ring_room
        width: sheet.content_width + 2 * ring_room
        height: sheet.list_height + 2 * ring_room
        clip: true
        Flickable {
            id: list
            objectName: "choice_list"
            x: list_box.ring_room
            y: list_box.ring_room
            width: sheet.content_width
            height: sheet.list_height
            contentWidth: width
            contentHeight: Math.max(height, sheet.rows_height)
            contentY: sheet.scroll
            boundsBehavior: Flickable.StopAtBounds
            Column {
                spacing: 6
                width: list.width
                Repeater {
                    model: sheet.options
                    Rectangle {
                        id: choice_row
                        objectName: "choice_row_" + index
                        readonly property bool on: sheet.focused === index
                        width: list.width
                        height: sheet.row_height
                        radius: 10
                        color: on ? "#E8A33D" : "#0B0E12"
                        border.width: on ? 2 : 1
                        border.color: on ? "#F2B457" : "#16191F"
                        FocusRing { active: choice_row.on; target_radius: 10 }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: sheet.picked(index)
                        }
                        Text {
                            x: 14
                            width: parent.width - 28
                            height: parent.height
                            text: model.text
                            font.family: "JetBrains Mono"
                            font.pixelSize: sheet.mouse_mode ? 14 : 17
                            color: parent.on ? "#0B0E12" : "#F2F3F5"
                            elide: Text.ElideRight
                            verticalAlignment: Text.AlignVCenter
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            }
        }
    }
    Rectangle {
        id: cancel
        objectName: "choice_cancel"
        readonly property bool on: sheet.focused === sheet.n
        x: sheet.side
        y: list_box.y + list_box.ring_room + list.height + sheet.gap
        width: sheet.content_width
        height: sheet.button_height
        radius: 10
        color: "#0B0E12"
        border.width: on ? 2 : 1
        border.color: on ? "#F2B457" : "#16191F"
        FocusRing { active: cancel.on; target_radius: 10 }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: sheet.cancelled()
        }
        Text {
            anchors.centerIn: parent
            text: sheet.cancel_label
            font.family: "Golos Text"
            font.weight: 600
            font.pixelSize: sheet.mouse_mode ? 13 : 16
            color: "#A2A8B2"
            Accessible.role: Accessible.Button
            Accessible.name: text
        }
    }
}
