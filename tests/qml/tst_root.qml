// The root's private bindings and which layers exist under which condition.
import QtQuick
import QtTest
import Quorvex

TestCase {
    id: tc
    name: "Root"
    width: 1280
    height: 800
    when: windowShown

    Component { id: rootC; Root { width: 1280; height: 800 } }
    property var r

    function init() {
        bench.reset()
        r = createTemporaryObject(rootC, tc.parent)
    }
    function isShown(name) {
        var l = findChild(r, "layer_" + name)
        verify(l !== null, name)
        return l.item !== undefined ? l.item !== null : l.visible
    }
    function shown() {
        var names = ["finish_gamepad", "finish_mouse", "frame_gamepad", "frame_mouse", "browser_gamepad",
                     "browser_mouse", "modal_gamepad", "modal_mouse", "choice", "start_sheet", "error"]
        return names.filter(function (n) { return isShown(n) })
    }

    function test_layers() {
        var cases = [
            { set: {}, want: ["frame_gamepad"] },
            { set: { mode: true }, want: ["frame_mouse"] },
            { set: { screen_kind: "finish" }, want: ["finish_gamepad"] },
            { set: { screen_kind: "finish", mode: true }, want: ["finish_mouse"] },
            { set: { browsing: true, asking: true, choosing: true }, want: ["frame_gamepad", "browser_gamepad", "modal_gamepad", "choice"] },
            { set: { mode: true, browsing: true, asking: true }, want: ["frame_mouse", "browser_mouse", "modal_mouse"] },
            { set: { starting: true, showing_error: true }, want: ["frame_gamepad", "start_sheet", "error"] },
            { set: { screen_kind: "nothing" }, want: ["frame_gamepad"] },
        ]
        for (var i = 0; i < cases.length; ++i) {
            bench.reset()
            for (var k in cases[i].set) bench.set(k, cases[i].set[k])
            compare(shown(), cases[i].want, "case " + i)
        }
    }

    function test_start_sheet_is_built_once() {
        var sheet = findChild(r, "layer_start_sheet")
        compare(sheet.visible, false)
        bench.set("starting", true)
        compare(findChild(r, "layer_start_sheet"), sheet)
        compare(sheet.visible, true)
    }

    function test_private_bindings() {
        var flags = ["blocks", "components", "destination", "finish", "install", "language", "ready", "settings"]
        for (var i = 0; i < flags.length; ++i) {
            bench.set("screen_kind", flags[i])
            for (var j = 0; j < flags.length; ++j)
                compare(r["at_" + flags[j]], i === j, flags[i] + " / " + flags[j])
        }
        bench.set("screen_kind", "Ready")
        compare(r.at_ready, false, "exact comparison")
        verify(!r.has_primary)
        bench.set("mode", true)
        verify(!r.has_primary, "neither look draws a primary button on an unknown screen")

        var stages = [[0, false], [1, true], [4, true], [5, false], [6, false]]
        for (i = 0; i < stages.length; ++i) {
            bench.set("install_stage", stages[i][0])
            compare(qv.installing, stages[i][1], "stage " + stages[i][0])
            compare(r.install_finished, stages[i][0] === 5)
        }
        bench.set("mode", false)
        bench.set("at", 1)
        verify(r.has_exit)
        bench.set("screen_kind", "ready")
        bench.set("ready_runtime_shown", true)
        bench.set("ready_runtime_ok", false)
        verify(r.install_blocked, "a missing runtime blocks whatever Steam does")
        compare(r.shot_index, 0)
        compare(r.tip_index, 0)
        verify(r.restart_steam)
    }

    // Every layer above the screen keeps taps and wheel turns inside it from the frame under it:
    // a press on an empty spot of the layer, or over a hidden frame button, raises nothing below.
    function test_layers_above_the_screen_take_the_pointer() {
        var below = ["close_button", "mode_button", "back_button", "primary_button", "exit_glyph_button",
                     "secondary_button", "rail_column", "page_area", "title_bar", "footer"]
        var layers = [
            { set: { asking: true, ask_title: "T" } },
            { set: { choosing: true, choice_title: "T", choice_cancel: "Back" } },
            { set: { showing_error: true, error_title: "T", error_close_label: "Close" } },
            { set: { browsing: true } },
            { set: { starting: true } },
        ]
        for (var m = 0; m < 2; ++m) {
            var mouse = m === 1
            var w = mouse ? 1024 : 1280, h = mouse ? 640 : 800
            r.width = w
            r.height = h
            function frameSetup() {
                bench.reset()
                bench.set("mode", mouse)
                bench.set("screen_kind", "destination")
                bench.set("at", 2)
            }
            frameSetup()
            wait(0)
            var frame = findChild(r, mouse ? "layer_frame_mouse" : "layer_frame_gamepad").item
            var points = [[4, 4], [w - 4, 4], [4, h - 4], [w - 4, h - 4], [w / 2, 4], [4, h / 2]]
            for (var b = 0; b < below.length; ++b) {
                var it = findChild(frame, below[b])
                if (it === null || !it.visible || it.width <= 0) continue
                var c = it.mapToItem(r, it.width / 2, it.height / 2)
                points.push([c.x, c.y])
            }
            // What the frame itself raises from those spots, with nothing above it.
            var frameCalls = []
            for (var p = 0; p < points.length; ++p) {
                mouseClick(r, points[p][0], points[p][1])
                frameCalls = frameCalls.concat(bench.calls())
                frameSetup()
            }
            verify(frameCalls.length >= 2, "the probe spots reach the frame's buttons: " + frameCalls)
            for (var i = 0; i < layers.length; ++i) {
                for (p = 0; p < points.length; ++p) {
                    frameSetup()
                    for (var k in layers[i].set) bench.set(k, layers[i].set[k])
                    var x = points[p][0], y = points[p][1]
                    mouseClick(r, x, y)
                    mouseWheel(r, x, y, 0, -120)
                    var touch = touchEvent(r)
                    touch.press(0, r, x, y).commit()
                    touch.release(0, r, x, y).commit()
                    var got = bench.calls().filter(function (n) { return frameCalls.indexOf(n) >= 0 })
                    compare(got, [], (mouse ? "mouse " : "gamepad ") + JSON.stringify(layers[i].set) + " at " + x + "," + y)
                }
            }
        }
    }

    // Under every layer an overflowing page, scrolled to its middle: wheel turns either way over
    // the layer, on its own controls or on an empty spot, leave the page where it was.
    function test_layers_above_the_screen_keep_its_scroll() {
        function depot(i) { return { label: "Installer " + i, on: true } }
        var depots = []
        for (var d = 0; d < 24; ++d) depots.push(depot(d))
        var moved = []
        var layers = [
            { asking: true, ask_title: "T", ask_actions: [{ id: "keep", label: "Keep", detail: "", tone: "safe" }] },
            { choosing: true, choice_title: "T", choice_options: ["A", "B"], choice_cancel: "Back" },
            { showing_error: true, error_title: "T", error_close_label: "Close" },
            { browsing: true, browse_title: "T", browse_folders: [{ name: "a", note: "" }] },
            { starting: true },
        ]
        for (var m = 0; m < 2; ++m) {
            var mouse = m === 1
            var w = mouse ? 1024 : 1280, h = mouse ? 640 : 800
            r.width = w
            r.height = h
            for (var i = 0; i < layers.length; ++i) {
                var why = (mouse ? "mouse " : "gamepad ") + JSON.stringify(layers[i])
                bench.reset()
                bench.set("mode", mouse)
                bench.set("screen_kind", "ready")
                bench.set("ready_title", "Ready to install")
                bench.set("ready_depots", depots)
                // Laid out at the window's next polish, which a loaded machine may take a while to reach.
                var page = null
                tryVerify(function () {
                    page = findChild(r, mouse ? "page_scroll" : "ready_scroll")
                    return page !== null && page.contentHeight > page.height + 200
                }, 10000, why + ": the page overflows")
                page.contentY = (page.contentHeight - page.height) / 2
                var mid = page.contentY
                for (var k in layers[i]) bench.set(k, layers[i][k])
                wait(0)
                var o = page.mapToItem(r, 0, 0)
                var spots = [[o.x + 8, o.y + 8], [o.x + page.width - 8, o.y + 8], [o.x + page.width / 2, o.y + page.height / 2],
                             [o.x + 8, o.y + page.height - 8], [o.x + page.width - 8, o.y + page.height - 8]]
                for (var p = 0; p < spots.length; ++p) {
                    mouseWheel(r, spots[p][0], spots[p][1], 0, 120)
                    mouseWheel(r, spots[p][0], spots[p][1], 0, -240)
                }
                tryCompare(page, "moving", false)
                if (page.contentY !== mid) moved.push(why + " to " + page.contentY + " from " + mid)
            }
        }
        compare(moved, [], "the pages under the layers have not scrolled")
    }

    function test_step_names_follow_lang_until_set() {
        compare(qv.step_names.get(1, "text"), "О сборке")
        bench.set("lang", "RU")
        compare(qv.step_names.get(1, "text"), "About")
    }
}
