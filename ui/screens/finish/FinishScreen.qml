// What the two finish wrappers share: the window's finish values under short names, the values
// derived from them, the rules by which the bodies show their optional parts, and the focus
// stops. A wrapper sets `body` and `overlay` to its mode's body and QR overlay; both get this
// item as `fin`. Actions go to `finish_action` unchanged; the mode chip switches the look.
import QtQuick
import Quorvex
import "../../Assets.js" as Assets
import "../../frames/Frame.js" as Frame

Rectangle {
    id: fin
    property Component body
    property Component overlay

    readonly property string tone: qv.finish_tone
    readonly property string headline: qv.finish_headline
    readonly property string subtitle: qv.finish_subtitle
    readonly property string hint: qv.finish_hint
    readonly property string status_badge: qv.finish_status_badge
    readonly property string status_line: qv.finish_status_line
    readonly property string primary_title: qv.finish_primary_title
    readonly property string primary_detail: qv.finish_primary_detail
    readonly property string more_label: qv.finish_more_label
    readonly property string log_label: qv.finish_log_label
    readonly property string log_path: qv.finish_log_path
    readonly property string save_label: qv.finish_save_label
    readonly property string close_label: qv.finish_close_label
    readonly property string footer_note: qv.finish_footer_note
    readonly property string mascot_heading: qv.finish_mascot_heading
    readonly property string mascot_line: qv.finish_mascot_line
    readonly property string report_heading: qv.finish_report_heading
    readonly property string report_body: qv.finish_report_body
    readonly property string support_heading: qv.finish_support_heading
    readonly property string support_body: qv.finish_support_body
    readonly property string qr_hint: qv.finish_qr_hint
    readonly property string qr_close_label: qv.finish_qr_close_label
    readonly property string wallet_heading: qv.finish_wallet_heading
    readonly property string wallet_address: qv.finish_wallet_address
    readonly property string wallet_copy: qv.finish_wallet_copy
    readonly property string wallet_copied: qv.finish_wallet_copied
    readonly property string wallet_code: qv.finish_wallet_code
    readonly property var notes: qv.finish_notes
    readonly property var links: qv.finish_links
    readonly property int note_stops: qv.finish_note_stops
    readonly property int tile_count: qv.finish_tile_count
    readonly property bool qr_open: qv.finish_qr_open
    readonly property int qr_index: qv.finish_qr_index
    readonly property int focused: qv.focus_index
    readonly property bool show_glyphs: qv.show_glyphs
    readonly property var step_names: qv.step_names
    readonly property real screen_width: width
    readonly property real screen_height: height

    // Derived values.
    readonly property bool mouse: qv.mode
    readonly property string mark_tone: tone === "error" ? "error" : "ok"
    readonly property bool qr_closed: !qr_open
    // The stops come from the controller's one table (each note's first stop, the note stops
    // and the count it published): primary 0, note pills, save, the tiles that are drawn,
    // "more" while it shows, close last.
    readonly property int save_stop: note_stops + 1
    readonly property int close_stop: qv.finish_stops - 1
    readonly property int more_stop: has_more ? close_stop - 1 : close_stop
    readonly property int tile_stops: Math.max(0, more_stop - save_stop - 1)
    // The icon's path in the module (the chip tints it) and the label, both naming the other look.
    readonly property string mode_icon: mouse ? Assets.icon_gamepad : Assets.icon_mouse
    readonly property string mode_label: mouse ? qv.w.mode_large : qv.w.mode_mouse

    // Which optional parts exist (both bodies where both have the part).
    readonly property bool has_chip: mode_label !== ""
    readonly property bool has_ring: qr_closed && is_at(0)
    readonly property bool has_more: more_label !== ""
    readonly property bool has_report: report_heading !== ""
    readonly property bool has_wallet: wallet_address !== ""
    readonly property bool has_mascot: mascot_line !== ""

    // Focus: a stop looks focused while the QR overlay is closed and `focused` is it.
    function is_at(stop) { return stop >= 0 && Math.abs(focused - stop) < 0.000001 }
    function shows_focus(stop) { return qr_closed && is_at(stop) }
    // A side panel's blocks without a stop come into view by keys too: while the focus is on a
    // stop before the panel's own (`after` is the first stop past them) the panel shows its top,
    // on one from `after` on its end; on its own stops the in-view rule places it.
    function place_side(view, after) {
        if (!qr_closed) return
        var end = Math.max(0, view.contentHeight - view.height)
        var y = focused <= save_stop ? 0 : focused >= after ? end : view.contentY
        if (y !== view.contentY) view.contentY = y
    }
    function note_field(row, field) { return notes ? notes.get(row, field) : undefined }
    function note_alt_stop(row) {
        return note_field(row, "alt_action") ? note_field(row, "weight") : -1
    }
    function note_main_stop(row) {
        if (!note_field(row, "action")) return -1
        return note_field(row, "weight") + (note_field(row, "alt_action") ? 1 : 0)
    }
    function tile_stop(i) { return (i >= 0 && i < tile_stops) ? save_stop + 1 + i : -1 }
    // The element that looks focused at `stop`, as "id" or "id:index" (what Return there runs).
    function stop_owner(stop) {
        if (stop === 0) return "primary"
        for (var r = 0; notes && r < notes.count; ++r) {
            if (note_alt_stop(r) === stop) return "note-alt:" + r
            if (note_main_stop(r) === stop) return "note-main:" + r
        }
        if (stop === save_stop) return "save-log"
        for (var i = 0; i < tile_stops; ++i)
            if (tile_stop(i) === stop) return "qr:" + i
        if (has_more && stop === more_stop) return "more"
        if (stop === close_stop) return "close"
        return ""
    }

    function action(id, index) { qv.finish_action(id, index) }
    function toggle_mode() { Frame.toggleMode(qv) }

    color: "#08090C"

    Loader {
        objectName: "finish_body"
        anchors.fill: parent
        sourceComponent: fin.body
        onLoaded: item.fin = fin
    }
    Loader {
        objectName: "finish_overlay"
        anchors.fill: parent
        active: fin.qr_open
        sourceComponent: fin.overlay
        onLoaded: item.fin = fin
    }
}
