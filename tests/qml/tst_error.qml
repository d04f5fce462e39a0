// The error screen in both looks: buttons with and without retry, focus and keys, the log's
// last line, the status line, and the sizes each look switches.
import QtQuick
import QtTest
import Quorvex

TestCase {
    id: tc
    name: "ErrorScreen"
    width: 1280
    height: 800
    when: windowShown

    Component { id: rootC; Root { width: 1280; height: 800 } }
    property var r

    function init() {
        bench.reset()
        r = createTemporaryObject(rootC, tc.parent)
        r.forceActiveFocus()
    }
    function show(props) {
        bench.set("error_heading", "INSTALL STOPPED")
        bench.set("error_title", "The disk ran out of space")
        bench.set("error_body", "Free some space.")
        bench.set("error_hint", "A photograph is enough.")
        bench.set("error_copy_label", "Copy")
        bench.set("error_save_label", "Save")
        bench.set("error_close_label", "Close")
        bench.set("error_facts", [{ label: "INSTALLER", value: "0.1.0-alpha.15" }, { label: "CODE", value: "IO_ERROR" }])
        bench.set("error_log", ["one", "two", "three"])
        for (var k in props) bench.set(k, props[k])
        bench.set("showing_error", true)
        return findChild(r, "layer_error").item
    }
    function btn(s, name) { return findChild(s, name) }

    function test_buttons_and_keys_per_retry() {
        var cases = [
            { retry: "", stops: ["error_copy", "error_save", "error_close"],
              calls: ["error_copy", "error_save", "error_close"], primary: "error_copy" },
            { retry: "Retry", stops: ["error_retry", "error_copy", "error_save", "error_close"],
              calls: ["error_retry", "error_copy", "error_save", "error_close"], primary: "error_retry" },
        ]
        for (var m = 0; m < 2; ++m)
            for (var i = 0; i < cases.length; ++i) {
                var c = cases[i]
                bench.reset()
                bench.set("mode", m === 1)
                var s = show({ error_retry_label: c.retry })
                compare(btn(s, "error_retry") !== null, c.retry !== "")
                compare(btn(s, "error_copy").primary, c.retry === "")
                compare(btn(s, "error_close").height, m === 1 ? 46 : 58)
                for (var f = 0; f < c.stops.length; ++f) {
                    bench.set("focus_index", f)
                    for (var j = 0; j < c.stops.length; ++j)
                        compare(btn(s, c.stops[j]).focused, j === f, c.stops[j] + " at " + f)
                    bench.calls()
                    keyClick(Qt.Key_Return)
                    compare(bench.calls(), [c.calls[f]])
                }
                keyClick(Qt.Key_Tab)
                compare(qv.focus_index, 0, "Tab from the last stop wraps")
                keyClick(Qt.Key_Backtab)
                compare(qv.focus_index, c.stops.length - 1)
                bench.set("focus_index", 7)
                keyClick(Qt.Key_Return)
                compare(bench.calls(), ["error_close"], "outside the stops: close")
                keyClick(Qt.Key_Escape)
                compare(bench.calls(), ["error_close"])
                var p = btn(s, "error_save").mapToItem(r, 10, 10)
                mouseClick(r, p.x, p.y)
                compare(bench.calls(), ["error_save"], "a click raises its own callback")
                compare(qv.focus_index, 7, "and leaves the focus")
            }
    }

    function test_looks() {
        var s = show({})
        var copy = btn(s, "error_copy")
        var at = copy.mapToItem(r, copy.width / 2, 3)
        var img = grabImage(r)
        verify(Qt.colorEqual(img.pixel(at.x, at.y), "#E8A33D"), "focused primary copy: " + img.pixel(at.x, at.y))
        compare(copy.mapToItem(r, 0, 0).x, 72)
        compare(copy.mapToItem(r, 0, copy.height).y, 800 - 28)
        compare(findChild(s, "error_glyph") !== null, true)
        bench.set("show_glyphs", false)
        tryCompare(s, "show_glyphs", false)
        wait(0)
        compare(findChild(s, "error_glyph"), null)
        bench.set("mode", true)
        tryCompare(copy, "height", 46)
        compare(copy.mapToItem(r, 0, 0).x, 28)
        compare(findChild(s, "error_title").font.pixelSize, 22)
    }

    function test_log_and_status() {
        var s = show({})
        var log = findChild(s, "error_log")
        compare(log.height, 14 * 2 + 3 * findChild(s, "error_log").children[0].children[0].height + 2 * 2)
        bench.set("error_log", ["only"])
        var line = findChild(s, "error_log").children[0].children[0]
        verify(Qt.colorEqual(line.color, "#FF8C7A"), "a single line is the last")
        bench.set("error_log", [])
        tryCompare(findChild(s, "error_log"), "height", 28)
        compare(findChild(s, "error_status"), null)
        var hint = findChild(s, "error_hint")
        var before = hint.mapToItem(r, 0, 0).y
        bench.set("error_status", "The error text is on the clipboard")
        var st = findChild(s, "error_status")
        verify(st !== null)
        wait(20)
        verify(Qt.colorEqual(st.color, "#4BDE87"))
        compare(hint.mapToItem(r, 0, 0).y, before, "the hint stays above the buttons")
        compare(st.mapToItem(r, 0, st.height).y + 18, before)
        bench.set("error_status", "")
        wait(0)
        compare(findChild(s, "error_status"), null)
    }

    function test_fact_values_wrap() {
        var s = show({ error_facts: [{ label: "PATH", value: "/home/deck/" + "x".repeat(300) }] })
        var v = findChild(s, "fact_value")
        verify(v.lineCount > 1, "a long value wraps anywhere")
    }
}
