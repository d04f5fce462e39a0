// A scrolling install log that keeps its newest line in view until the user scrolls away, holds
// the rows on screen in place while old rows leave the model's front, and offers a pill back.
// Both looks place it with their own size set; the follow rules are LogFollow.js.
import QtQuick
import QtQuick.Controls.Basic
import Quorvex
import "LogFollow.js" as F

Item {
    id: log
    // The window's log: rows oldest first, the count of every line, the tail-request counter.
    property var model: null
    property int log_total: 0
    property int tail_requests: 0
    property string tail_label: ""
    property string newer_label: ""

    // Size set.
    property real row_height: 18
    property real font_size: 12
    property real pad_top: 8
    property real pad_bottom: 8
    property real pad_side: 12
    property real pill_height: 30
    property real pill_text_size: 12
    property real pill_side_padding: 12
    property real pill_bottom_gap: 8
    property real fade_height: 16
    property real fade_span: 28
    property color fade_color: "#0B0E12"
    property int prime_interval: 16
    // The pill's focused look, and how far the fades stay inside the owner's border.
    property bool pill_focused: false
    property real edge_inset: 1

    signal tail_tapped()

    readonly property int rows: model ? model.count : 0
    readonly property real viewport_height: F.contentHeight(height, rows, row_height, pad_top + pad_bottom)
    readonly property real viewport_y: -scroll.contentY
    // Which lines are in view; `revision` follows every change of the model's rows.
    property int revision: 0
    readonly property real first_row_y: F.rowY(0, rows, viewport_height, row_height, pad_bottom)
    readonly property int first_visible: Math.max(0, Math.floor((scroll.contentY - first_row_y) / row_height))
    readonly property int pool: Math.ceil(height / row_height) + 1
    function field(row, name) {
        revision
        if (!model || row < 0 || row >= rows) return ""
        var v = model.get(row, name)
        return v === undefined || v === null ? "" : String(v)
    }
    Connections {
        target: log.model
        ignoreUnknownSignals: true
        function onRowsInserted() { log.revision++ }
        function onRowsRemoved() { log.revision++ }
        function onModelReset() { log.revision++ }
        function onDataChanged() { log.revision++ }
    }

    property bool following: true
    property bool primed: false
    property int dropped_seen: 0
    property int rows_seen: 0
    property int lines_at_leave: 0
    readonly property int dropped_rows: F.dropped(log_total, rows)
    readonly property int total_lines: F.totalLines(log_total, rows)
    readonly property real tail_gap: F.tailGap(viewport_y, viewport_height, height)
    readonly property real row_pitch: F.rowPitch(primed, rows, height, viewport_height, pad_top + pad_bottom)
    readonly property real tail_offset: F.tailOffset(primed, height, viewport_height)
    readonly property bool new_lines: F.hasNewer(following, lines_at_leave, total_lines)

    // Handlers read their inputs afresh: a binding that depends on the same change may not have
    // been re-evaluated yet when a handler runs.
    function now_rows() { return model ? model.count : 0 }
    function now_content() { return F.contentHeight(height, now_rows(), row_height, pad_top + pad_bottom) }
    function now_dropped() { return F.dropped(log_total, now_rows()) }
    function set_offset(vy) { scroll.contentY = -vy }
    function to_tail() { set_offset(F.toTail(height, now_content())) }
    function hold_place() {
        var c = now_content()
        // Nothing moves until the count catches up with rows appended ahead of it.
        if (F.aheadOfCount(now_dropped(), dropped_seen, now_rows(), rows_seen)) {
            rows_seen = now_rows()
            return
        }
        rows_seen = now_rows()
        if (primed && !following) {
            var pitch = F.rowPitch(primed, now_rows(), height, c, pad_top + pad_bottom)
            set_offset(F.heldOffset(-scroll.contentY, pitch, now_dropped(), dropped_seen, height, c))
        }
        dropped_seen = now_dropped()
    }

    onDropped_rowsChanged: hold_place()
    onFollowingChanged: if (!following) lines_at_leave = F.totalLines(log_total, now_rows())
    onViewport_yChanged: following = F.atTail(F.tailGap(-scroll.contentY, now_content(), height))
    onTail_requestsChanged: to_tail()
    onTail_offsetChanged: if (following) to_tail()

    Timer {
        interval: log.prime_interval
        running: !log.primed
        onTriggered: {
            log.dropped_seen = log.now_dropped()
            log.rows_seen = log.now_rows()
            log.primed = true
        }
    }

    Flickable {
        id: scroll
        objectName: "log_scroll"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: log.viewport_height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            objectName: "log_vbar"
            width: 14
            policy: scroll.contentHeight > scroll.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        // Rows exist only for the lines in view: a pool of delegates, each showing the line at
        // its place below the first one visible.
        Repeater {
            model: Math.min(log.pool, log.rows)
            delegate: RichLogLine {
                required property int index
                objectName: "log_row"
                readonly property int row: log.first_visible + index
                readonly property bool present: row < log.rows
                visible: present
                x: log.pad_side
                y: F.rowY(row, log.rows, log.viewport_height, log.row_height, log.pad_bottom)
                width: log.width - 2 * log.pad_side
                line_height: log.row_height
                font_size: log.font_size
                stamp: log.field(row, "time")
                text: log.field(row, "text")
                tone: log.field(row, "status")
            }
        }
    }
    // A wheel turn moves the view at once rather than over an animation: the view is held from
    // the turn itself, so a poll that lands before the animation's first frames cannot pull it
    // back to the newest line, and the offset a dropped row shifts is the one the user chose.
    MouseArea {
        objectName: "log_wheel"
        anchors.fill: scroll
        acceptedButtons: Qt.NoButton
        onWheel: (wheel) => {
            var step = wheel.pixelDelta.y !== 0 ? wheel.pixelDelta.y
                                                : wheel.angleDelta.y / 120 * Qt.styleHints.wheelScrollLines * 24
            var end = scroll.contentHeight - scroll.height
            // Nothing to scroll here: the turn is for what lies under the log.
            if (step === 0 || end <= 0) {
                wheel.accepted = false
                return
            }
            scroll.contentY = Math.max(0, Math.min(end, scroll.contentY - step))
        }
    }
    ScrollEdges {
        objectName: "log_edges"
        anchors.fill: parent
        band: log.fade_height
        ramp: log.fade_span
        gutter: 14
        inset: log.edge_inset
        edge_color: log.fade_color
        hidden_above: Math.max(0, -log.viewport_y)
        hidden_below: log.tail_gap
    }
    Loader {
        objectName: "tail_pill"
        active: !log.following
        x: (log.width - width) / 2
        y: log.height - log.pill_height - log.pill_bottom_gap
        sourceComponent: Component {
            TailPill {
                height: log.pill_height
                font_size: log.pill_text_size
                side_gap: log.pill_side_padding
                focused: log.pill_focused
                text: log.new_lines ? log.newer_label : log.tail_label
                onClicked: log.tail_tapped()
            }
        }
    }
}
