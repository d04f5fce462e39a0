// A content page's live log in a rounded frame: the install log's follow rules (FollowLog), its
// single focus stop drawn as the frame's border and the ring (the pill's, while the pill shows);
// the pill's jump goes through the controller.
import QtQuick
import Quorvex

Item {
    id: block
    property var row: null
    property int focused_stop: 0
    property bool gamepad: true
    signal action(string id, int index)

    readonly property bool focused: row ? focused_stop === row.focus_base : false
    readonly property real min_h: gamepad ? 120 : 76
    readonly property real pref_h: 0
    readonly property real max_h: Infinity
    readonly property bool stretch: true
    readonly property real radius: gamepad ? 8 : 5
    readonly property real border_width: focused ? 2 : 1

    function jump() { if (row) action(row.id, 0) }

    Rectangle {
        anchors.fill: parent
        radius: block.radius
        color: "#0B0E12"
    }
    FollowLog {
        id: follow
        objectName: "rich_log_follow"
        anchors.fill: parent
        model: block.row ? block.row.items : null
        log_total: block.row ? block.row.line_count : 0
        tail_requests: block.row ? block.row.tail_requests : 0
        tail_label: block.row ? block.row.text : ""
        newer_label: block.row ? block.row.detail : ""
        pill_focused: block.focused
        edge_inset: block.border_width
        row_height: block.gamepad ? 24 : 18
        font_size: block.gamepad ? 14 : 12
        pad_top: block.gamepad ? 16 : 8
        pad_bottom: block.gamepad ? 16 : 8
        pad_side: block.gamepad ? 18 : 12
        pill_height: block.gamepad ? 44 : 30
        pill_text_size: block.gamepad ? 15 : 12
        pill_side_padding: block.gamepad ? 18 : 12
        pill_bottom_gap: block.gamepad ? 12 : 8
        fade_height: block.gamepad ? 22 : 16
        fade_span: block.gamepad ? 36 : 28
        fade_color: "#0B0E12"
        onTail_tapped: block.jump()
    }
    RoundCorners {
        anchors.fill: parent
        radius: block.radius
    }
    Rectangle {
        objectName: "rich_log_frame"
        anchors.fill: parent
        radius: block.radius
        color: "transparent"
        border.width: block.border_width
        border.color: block.focused ? "#F2B457" : "#23262D"
    }
    // While the pill shows, Return is its jump and the pill wears the ring.
    FocusRing { active: block.focused && follow.following; target_radius: block.radius }
}
