// The install screens: the follow logic of their log views, the progress texts and bar states,
// the chip rows, the tip and picture rhythm on a fast clock, the cancel note.
import QtQuick
import QtTest
import Quorvex

TestCase {
    id: tc
    name: "Install"
    width: 1280
    height: 800
    when: windowShown

    Component {
        id: logC
        FollowLog {
            width: 600
            height: 200
            model: qv.install_log
            log_total: qv.install_log_total
            tail_requests: qv.log_tail_requests
            tail_label: "tail"
            newer_label: "newer"
            onTail_tapped: qv.log_return()
        }
    }

    function lines(from, n) {
        var out = []
        for (var i = from; i < from + n; ++i) out.push({ time: "01:00:00", text: "line " + i, status: "" })
        return out
    }
    // The controller's poll: the newest 400 of `total` lines, and the count of them all.
    function publish(total) {
        var first = Math.max(0, total - 400)
        bench.set("install_log", lines(first, total - first))
        bench.set("install_log_total", total)
    }

    function init() { bench.reset() }

    function test_follows_then_holds_its_place() {
        publish(50)
        var v = createTemporaryObject(logC, tc)
        // 16 + 18 x 50 = 916 of content in a 200 px view: primed, the view shows the tail.
        tryCompare(v, "primed", true)
        compare(v.viewport_height, 916)
        compare(v.viewport_y, -716)
        verify(v.following)
        publish(60)
        compare(v.viewport_y, 200 - (16 + 18 * 60), "new rows pull a following view down")

        // Scrolled up: the view stops following and stays put as rows arrive.
        v.set_offset(-300)
        verify(!v.following)
        compare(v.lines_at_leave, 60)
        verify(!v.new_lines)
        compare(findChild(v, "tail_pill").item.text, "tail")
        publish(70)
        compare(v.viewport_y, -300)
        verify(v.new_lines)
        compare(findChild(v, "tail_pill").item.text, "newer")

        // The 400-row window: rows dropped at the front move the offset by their height, so
        // the rows on screen stay where they were.
        publish(400)
        compare(v.viewport_y, -300)
        publish(410)
        compare(v.dropped_rows, 10)
        compare(v.viewport_y, -300 + 180)
        publish(430)
        compare(v.viewport_y, 0, "never past the top")

        // The pill: the controller answers log_return by counting a tail request.
        findChild(v, "tail_pill").item.clicked()
        compare(bench.calls(), ["log_return"])
        bench.set("log_tail_requests", 1)
        compare(v.viewport_y, 200 - (16 + 18 * 400))
        verify(v.following)
        compare(findChild(v, "tail_pill").item, null)
    }

    // The rows on screen: (text, y) of each present delegate, top to bottom.
    function shown_rows(v) {
        var kids = findChild(v, "log_scroll").contentItem.children, out = []
        for (var i = 0; i < kids.length; ++i)
            if (kids[i].objectName === "log_row" && kids[i].present) out.push([kids[i].text, kids[i].y])
        out.sort(function (a, b) { return a[1] - b[1] })
        return out
    }

    function test_rows_exist_only_in_view() {
        publish(450)
        var v = createTemporaryObject(logC, tc)
        tryCompare(v, "primed", true)
        var rows = shown_rows(v)
        // Delegates for 200 px of 18 px rows and one more; at the tail eleven lines are there,
        // from the one cut by the top edge to the newest.
        compare(findChild(v, "log_scroll").contentItem.children.length - 1, 13)
        compare(rows.length, 11)
        verify(rows[0][1] <= -v.viewport_y && rows[0][1] + 18 > -v.viewport_y)
        compare(rows[rows.length - 1][0], "line 449", "the newest line at the bottom")
        compare(rows[rows.length - 1][1] + 18 + 8, v.viewport_height)
        // Held 1000 px above the tail, the same line stays at the same place as rows leave.
        v.set_offset(v.viewport_y + 1000)
        var top = shown_rows(v)[1]
        publish(460)
        var again = shown_rows(v)
        var found = again.filter(function (r) { return r[0] === top[0] })
        compare(found.length, 1)
        compare(found[0][1] - (-v.viewport_y), top[1] - (-(v.viewport_y - 180)), "on screen it has not moved")
        // A short log gathers at the bottom of the view.
        publish(3)
        rows = shown_rows(v)
        compare(rows.length, 3)
        compare(rows[2][1], 200 - 8 - 18)
    }

    // At the 400-row cap a poll appends, trims the front, then counts: a view held a little above
    // its newest line keeps the rows on screen where they were through all three steps.
    function test_held_view_stays_put_through_polls_at_the_cap() {
        var cases = [
            { held: 10, per_poll: 1 },
            { held: 10, per_poll: 5 },
            { held: 5, per_poll: 30 },
            { held: 300, per_poll: 3 },
        ]
        for (var i = 0; i < cases.length; ++i) {
            var c = cases[i]
            bench.reset()
            bench.log_poll(450)
            var v = createTemporaryObject(logC, tc)
            tryCompare(v, "primed", true)
            verify(v.following)
            v.set_offset(v.viewport_y + c.held)
            verify(!v.following, "case " + i)
            var before = shown_rows(v)
            var probe = before[Math.floor(before.length / 2)]
            var on_screen = probe[1] + v.viewport_y
            for (var p = 0; p < 3; ++p) {
                bench.log_poll(c.per_poll)
                verify(!v.following, "case " + i + " poll " + p + " keeps the view held")
                var found = shown_rows(v).filter(function (r) { return r[0] === probe[0] })
                compare(found.length, 1, "case " + i + " poll " + p + ": " + probe[0] + " still shown")
                compare(found[0][1] + v.viewport_y, on_screen, "case " + i + " poll " + p + ": it has not moved")
            }
            verify(v.new_lines)
            v.destroy()
        }
    }

    // Through the window: a log the wheel holds above its newest line stays held from the turn
    // on, however little it turned, while polls bring lines and rows leave at the cap.
    Component { id: rootC; Root {} }
    function test_wheel_holds_the_log_through_polls() {
        var cases = [
            { mouse: true, lines: 500, notches: 1, per_poll: 5 },
            { mouse: true, lines: 500, notches: 1, per_poll: 1 },
            { mouse: true, lines: 500, notches: 5, per_poll: 5 },
            { mouse: true, lines: 200, notches: 1, per_poll: 5 },
            { mouse: false, lines: 500, notches: 1, per_poll: 5 },
            { mouse: false, lines: 200, notches: 1, per_poll: 3 },
        ]
        for (var i = 0; i < cases.length; ++i) {
            var c = cases[i], why = JSON.stringify(c)
            bench.reset()
            bench.set("mode", c.mouse)
            bench.set("screen_kind", "install")
            bench.set("install_stage", 3)
            bench.set("log_open", true)
            bench.set("w", { log_tail: "tail", log_newer: "newer" })
            bench.log_poll(c.lines)
            var r = createTemporaryObject(rootC, tc.parent, { width: c.mouse ? 1024 : 1280, height: c.mouse ? 640 : 800 })
            var v = findChild(r, "log_view")
            tryCompare(v, "primed", true)
            var scroll = findChild(v, "log_scroll")
            tryCompare(scroll, "moving", false)
            verify(v.following, why)
            var at = v.mapToItem(r, v.width / 2, v.height / 2)
            for (var n = 0; n < c.notches; ++n) mouseWheel(r, at.x, at.y, 0, 120)
            // The next poll may come at once.
            verify(!v.following, why + ": the turn holds the log")
            var held = v.tail_gap
            verify(held >= 24 * c.notches, why + ": held " + held)
            var probe = shown_rows(v)[3]
            var on_screen = probe[1] + v.viewport_y
            for (var p = 0; p < 4; ++p) {
                bench.log_poll(c.per_poll)
                verify(!v.following, why + " poll " + p + ": still held")
                compare(v.tail_gap, held + v.row_height * c.per_poll * (p + 1), why + " poll " + p + ": the lines come below")
                var found = shown_rows(v).filter(function (row) { return row[0] === probe[0] })
                compare(found.length, 1, why + " poll " + p + ": " + probe[0] + " still shown")
                compare(found[0][1] + v.viewport_y, on_screen, why + " poll " + p + ": it has not moved")
            }
            wait(400)
            verify(!v.following, why + ": held once the turn has settled")
            var pill = findChild(v, "tail_pill").item
            verify(pill !== null && pill.visible, why + ": the pill shows")
            compare(pill.text, "newer", why)
            r.destroy()
        }
    }

    function test_edges_of_following() {
        publish(50)
        var v = createTemporaryObject(logC, tc)
        tryCompare(v, "primed", true)
        v.set_offset(-716 + 4)
        verify(v.following, "4 px away still follows")
        v.set_offset(-716 + 4.5)
        verify(!v.following)
        // A short log sits at the bottom and never scrolls.
        publish(3)
        bench.set("log_tail_requests", 7)
        compare(v.viewport_y, 0)
        verify(v.following)
        compare(v.row_pitch, 0)
    }

    function test_drops_before_priming_are_not_compensated() {
        publish(450)
        var v = createTemporaryObject(logC, tc)
        compare(v.primed, false)
        publish(460)
        compare(v.dropped_seen, 60)
        tryCompare(v, "primed", true)
        compare(v.dropped_seen, 60)
        compare(v.viewport_y, 200 - (16 + 18 * 400))
    }

    Component { id: barC; InstallBar { width: 1000; progress: qv.progress; known: qv.progress_known; failed: qv.install_error !== "" } }

    function test_progress_texts_and_bar() {
        var b = createTemporaryObject(barC, tc)
        var cases = [
            { p: 0, known: true, text: "0%", glint: false, fill: 0 },
            { p: 0.001, known: true, text: "0%", glint: true, fill: 1 },
            { p: 0.0009999, known: true, text: "0%", glint: false, fill: 1 },
            { p: 0.125, known: true, text: "13%", glint: true, fill: 125 },
            { p: 0.5, known: true, text: "50%", glint: true, fill: 500 },
            { p: 0.9989, known: true, text: "100%", glint: true, fill: 999 },
            { p: 0.999, known: true, text: "100%", glint: false, fill: 999 },
            { p: 1, known: true, text: "100%", glint: false, fill: 1000 },
            { p: 1.5, known: true, text: "150%", glint: false, fill: 1000 },
            { p: -0.2, known: true, text: "-20%", glint: false, fill: 0 },
            { p: -0.125, known: true, text: "-13%", glint: false, fill: 0 },
            { p: 0.3, known: false, text: "", glint: false, fill: 1000 },
        ]
        for (var i = 0; i < cases.length; ++i) {
            var c = cases[i]
            bench.set("progress_known", c.known)
            bench.set("progress", c.p)
            compare(b.percent_text, c.text, "text at " + c.p)
            compare(b.glint_shown, c.glint, "glint at " + c.p)
            compare(findChild(b, "edge_glow").item !== null, c.glint)
            compare(Math.round(b.fill_target), c.fill, "fill at " + c.p)
            compare(findChild(b, "percent_on_fill").item !== null, c.text !== "")
        }
        bench.set("progress_known", true)
        bench.set("progress", 0.5)
        tryCompare(b, "fill_width", 500)
        compare(b.base, "#e8a33d")
        bench.set("install_error", " ")
        compare(b.base, "#f2604c")
    }

    Component { id: mouseC; InstallMouse { width: 780; height: 520 } }
    Component { id: padC; InstallGamepad { width: 1280; height: 668 } }

    function chips(n) {
        var out = []
        for (var i = 0; i < n; ++i) out.push({ counter: "", title: "Stage " + i, state: i < 2 ? 2 : i === 2 ? 1 : 0 })
        return out
    }

    function test_pages_start_nothing_and_split_chips() {
        var m = createTemporaryObject(mouseC, tc)
        var p = createTemporaryObject(padC, tc)
        compare(bench.calls(), [], "the controller starts the run, not the page")
        var cases = [{ n: 4, k: 0 }, { n: 6, k: 3 }]
        for (var i = 0; i < cases.length; ++i) {
            var all = chips(cases[i].n), k = cases[i].k
            bench.set("stages", all)
            bench.set("stages_row1", all.slice(0, all.length - k))
            bench.set("stages_row2", all.slice(all.length - k))
            compare(findChild(m, "chip_row2").item !== null, k > 0)
            var row = findChild(m, "chip_row1")
            waitForRendering(m)
            var last = findChild(row, "chip_" + (all.length - k - 1))
            verify(Math.abs(last.x + last.width - 780) < 0.5, "the row ends at the page's edge")
            var first = findChild(row, "chip_0")
            compare(first.height, 38)
            var pad_row = findChild(p, "stage_chip_row")
            var pad_last = findChild(pad_row, "chip_" + (all.length - 1))
            verify(Math.abs(pad_last.x + pad_last.width - 1200) < 0.5)
            compare(pad_last.height, 52)
        }
    }

    function test_cancel_note() {
        var m = createTemporaryObject(mouseC, tc)
        var p = createTemporaryObject(padC, tc)
        var note = function () { return findChild(m, "cancel_note").item }
        compare(note(), null)
        bench.set("install_cancelled", true)
        verify(note() !== null)
        // Both looks say what the stop answer did with the files.
        bench.set("w", { install_can_continue: "Kept for later", install_stopped_deleted: "Deleted",
                         install_stopped_earlier_kept: "Deleted, the earlier install stays",
                         install_stopped_deleting: "Being deleted" })
        // "Deleted" only once the delete has ended: while it runs, the screen says it is under way.
        var cases = [{ deleted: false, over: false, deleting: false, text: "Kept for later" },
                     { deleted: true, over: false, deleting: false, text: "Deleted" },
                     { deleted: true, over: true, deleting: false, text: "Deleted, the earlier install stays" },
                     { deleted: false, over: true, deleting: false, text: "Kept for later" },
                     { deleted: true, over: false, deleting: true, text: "Being deleted" },
                     { deleted: true, over: true, deleting: true, text: "Being deleted" }]
        for (var i = 0; i < cases.length; ++i) {
            bench.set("delete_on_stop", cases[i].deleted)
            bench.set("over_complete", cases[i].over)
            bench.set("deleting", cases[i].deleting)
            compare(note().text, cases[i].text, "mouse, case " + i)
            compare(findChild(p, "status_line").text, cases[i].text, "gamepad, case " + i)
        }
        bench.set("install_error", "disk full")
        compare(note(), null, "a failure hides the note")
        compare(findChild(m, "page_title").text, qv.w.install_failed)
        compare(findChild(m, "status_line").text, "disk full")
    }

    // The gamepad log's Save button says where the log went once it was pressed.
    function test_saved_log_path_shows() {
        bench.set("mode", false)
        bench.set("screen_kind", "install")
        bench.set("install_stage", 3)
        bench.set("log_open", true)
        bench.set("finish_log_path", "/home/deck/.local/share/quorvex/qv-installer.log")
        var r = createTemporaryObject(rootC, tc.parent, { width: 1280, height: 800 })
        var path = findChild(r, "saved_log_path")
        verify(!path.visible, "nothing is said before a save")
        bench.calls()
        findChild(r, "save_log_button").clicked()
        compare(bench.calls(), ["save_log"])
        bench.set("finish_log_path", "/games/Otter-log-20261228.txt")
        verify(path.visible)
        compare(path.text, "/games/Otter-log-20261228.txt")
    }

    function test_status_lines() {
        var m = createTemporaryObject(mouseC, tc)
        var p = createTemporaryObject(padC, tc)
        bench.set("done_of_total", "1.0 / 2.0 GB")
        bench.set("stat_eta", "1:05")
        bench.set("stage_title", "Unpacking")
        compare(findChild(m, "status_line").text, "1.0 / 2.0 GB · " + qv.w.install_eta_prefix + " 1:05")
        compare(findChild(p, "status_line").text, "Unpacking", "no speed yet: the stage")
        bench.set("throughput", "80 MB/s")
        compare(findChild(m, "status_line").text, "1.0 / 2.0 GB · 80 MB/s · " + qv.w.install_eta_prefix + " 1:05")
        compare(findChild(p, "status_line").text, "80 MB/s · " + qv.w.install_eta_prefix + " 1:05")
    }

    Item { id: tip_store; property int tip_index: 0 }
    Component { id: tipsC; TipRotation { tips: qv.tips; store: tip_store; tick_interval: 300; fade_interval: 120 } }
    Component { id: shotsC; ShotRotation { shots: qv.shots; tick_interval: 40 } }

    function test_tip_rhythm_and_shared_index() {
        tip_store.tip_index = 0
        bench.set("tips", ["a", "b", "c"])
        var t = createTemporaryObject(tipsC, tc)
        compare(t.text, "a")
        tryCompare(t, "fading", true, 3000)
        tryCompare(t, "fading", false, 3000)
        compare(tip_store.tip_index, 1, "one tip per turn")
        compare(t.text, "b")
        // A second tick only flips the turn; the next tip comes one tick later.
        tryCompare(t, "even_tick", true, 3000)
        compare(tip_store.tip_index, 1)
        tryCompare(tip_store, "tip_index", 2, 3000)
        // A new look's panel goes on from the same tip.
        t.destroy()
        var u = createTemporaryObject(tipsC, tc)
        compare(u.text, "c")
        tryCompare(tip_store, "tip_index", 0, 3000)
        // A shorter list that no longer holds the index brings it back to the first tip.
        tip_store.tip_index = 2
        bench.set("tips", ["x", "y"])
        compare(tip_store.tip_index, 0)
        compare(u.fading, false)
        bench.set("log_open", true)
    }

    function test_tips_pause_and_single_tip() {
        tip_store.tip_index = 0
        bench.set("tips", ["only"])
        var t = createTemporaryObject(tipsC, tc)
        wait(700)
        compare(t.fading, false)
        compare(t.even_tick, true, "one tip never turns")
        bench.set("tips", ["a", "b"])
        t.paused = true
        wait(700)
        compare(t.even_tick, true, "paused while the log is open")
    }

    function test_picture_rhythm() {
        bench.set("shots", ["qrc:/Quorvex/assets/glows/spark-amber.svg", "qrc:/Quorvex/assets/glows/spark-coral.svg"])
        var s = createTemporaryObject(shotsC, tc)
        compare(s.showing_b, false)
        tryCompare(s, "even_tick", false, 1000)
        compare(s.showing_b, false, "the first tick is the tips' turn")
        tryCompare(s, "showing_b", true, 1000)
        compare(s.shot_b, 1)
        tryCompare(s, "showing_b", false, 1000)
        compare(s.shot_a, 0)
        s.showing_b = true
        bench.set("shots", ["qrc:/Quorvex/assets/glows/spark-amber.svg"])
        compare(s.showing_b, false, "another count starts from the first picture")
    }

    function test_spares_are_never_created() {
        var m = createTemporaryObject(mouseC, tc)
        var p = createTemporaryObject(padC, tc)
        bench.set("tips", ["a", "b"])
        bench.set("sparks", [{ reserved: 0, jitter: 0.5, position: 0 }])
        compare(findChild(m, "spark_strip").item, null)
        compare(findChild(p, "spark_strip").item, null)
        compare(findChild(m, "tip_caption").item, null)
        compare(findChild(p, "tip_caption").item, null)
    }
}
