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
}
