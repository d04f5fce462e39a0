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

    function test_step_names_follow_lang_until_set() {
        compare(qv.step_names.get(1, "text"), "О сборке")
        bench.set("lang", "RU")
        compare(qv.step_names.get(1, "text"), "About")
    }
}
