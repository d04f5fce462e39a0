// The root's key table: stop counts, wrapping, and what activate and back raise, per screen.
import QtQuick
import QtTest
import Quorvex
import "qrc:/Quorvex/Nav.js" as Nav

TestCase {
    id: tc
    name: "Nav"
    width: 1280
    height: 800
    when: windowShown

    Component { id: rootC; Root { width: 1280; height: 800 } }
    property var r

    function init() {
        bench.reset()
        r = createTemporaryObject(rootC, tc.parent)
        r.forceActiveFocus()
        bench.calls()
    }
    function press(key, times) {
        for (var i = 0; i < (times || 1); ++i) keyClick(key)
    }
    function at(stop) { bench.set("focus_index", stop) }
    function ret(stop) { at(stop); press(Qt.Key_Return); return bench.calls() }
    function esc() { press(Qt.Key_Escape); return bench.calls() }
    function rows(n, make) { var a = []; for (var i = 0; i < n; ++i) a.push(make(i)); return a }

    function test_new_window_frame_stops() {
        verify(r.at_language)
        compare(r.has_primary, false)
        compare(r.has_exit, false)
        compare(r.frame_stops, 0, "the gamepad language screen shows no footer button to land on")
        compare(r.back_stop, -1, "nor a back stop")
        compare(r.primary_stop, -1)
        compare(r.exit_stop, -1)
        bench.set("mode", true)
        compare([r.has_primary, r.has_exit, r.frame_stops, r.primary_stop, r.back_stop, r.exit_stop],
                [true, true, 3, 0, 1, 2])
    }

    function test_wrap_and_back_stop() {
        bench.set("mode", true)
        compare(r.focus_count, 5)
        at(4); press(Qt.Key_Tab); compare(qv.focus_index, 0)
        press(Qt.Key_Backtab); compare(qv.focus_index, 4)
        press(Qt.Key_Left); compare(qv.focus_index, 3)
        press(Qt.Key_Down, 2); compare(qv.focus_index, 0)
        keyClick(Qt.Key_Right, Qt.ShiftModifier); compare(qv.focus_index, 1, "modifiers are ignored")
        keyClick(Qt.Key_A); compare(qv.focus_index, 1, "letters pass")
        compare(ret(3), ["quit"], "back on the first step quits")
        bench.set("at", 2)
        compare(ret(3), ["prev_screen"])
        compare(ret(4), ["quit"], "the exit control")
    }

    function test_empty_stops() {
        bench.set("screen_kind", "install")
        bench.set("asking", true)
        compare(r.focus_count, 0)
        press(Qt.Key_Up); compare(qv.focus_index, -1)
        press(Qt.Key_Down); compare(qv.focus_index, 0)
    }

    function test_language_table() {
        var cases = [
            { mode: true, stop: 0, lang: "ru", calls: ["language_picked(ru)"] },
            { mode: true, stop: 1, lang: "en", calls: ["language_picked(en)"] },
            { mode: false, stop: 0, lang: "ru", calls: ["language_picked(ru)", "confirmed", "next_screen"] },
            { mode: true, stop: 2, lang: "ru", calls: ["confirmed", "next_screen"] },
        ]
        for (var i = 0; i < cases.length; ++i) {
            var c = cases[i]
            bench.reset()
            bench.set("lang", "de")
            bench.set("mode", c.mode)
            compare(ret(c.stop), c.calls, "case " + i)
            if (c.stop < 2) compare(qv.lang, c.lang)
        }
    }

    function test_error_screen() {
        bench.set("showing_error", true)
        compare(r.screen_stops, 3)
        compare(r.frame_stops, 0)
        compare([ret(0), ret(1), ret(2)], [["error_copy"], ["error_save"], ["error_close"]])
        bench.set("error_retry_label", "Retry")
        compare(r.screen_stops, 4)
        compare([ret(0), ret(1), ret(2), ret(3)], [["error_retry"], ["error_copy"], ["error_save"], ["error_close"]])
        compare(esc(), ["error_close"])
        bench.set("choosing", true)
        compare(ret(0), ["error_retry"], "the error screen covers the choice list")
    }

    function test_choice_list_and_question() {
        bench.set("choice_options", ["a", "b", "c"])
        bench.set("choosing", true)
        compare(r.screen_stops, 4)
        compare(ret(3), ["choice_cancelled"])
        compare(ret(1), ["chosen(1)"])
        compare(esc(), ["choice_cancelled"])
        bench.set("choosing", false)
        bench.set("asking", true)
        bench.set("ask_safe_id", "safe")
        bench.set("ask_actions", [{ id: "safe" }, { id: "danger" }])
        compare(ret(1), ["answer(danger)"])
        compare(ret(5), [], "past the rows nothing")
        at(1)
        compare(esc(), ["answer(safe)"])
    }

    function test_browser() {
        bench.set("screen_kind", "destination")
        bench.set("browse_places", [{ title: "Home" }])
        bench.set("browse_folders", [{ name: "a" }, { name: "b" }])
        bench.set("browsing", true)
        compare(r.screen_stops, 5)
        compare(r.frame_stops, 0, "nothing reaches the destination screen behind")
        compare([ret(0), ret(2), ret(3), ret(4)], [["browse_place(0)"], ["browse_enter(1)"], ["browse_up"], ["browse_choose"]])
        at(2)
        compare(esc(), [])
        compare(qv.browsing, false)
        compare(qv.focus_index, 0)
        verify(r.activeFocus, "the keys come back to the root")
    }

    Component {
        id: fieldC
        TextInput { width: 200; height: 30; property int made: 0; onAccepted: made++ }
    }

    // The browser's new-folder field takes real focus while typed into: Return and the arrows stay
    // in the field, Escape still reaches back, and closing hands the keys back to the root.
    function test_text_field_inside_the_root() {
        bench.set("browse_folders", [{ name: "a" }])
        bench.set("browsing", true)
        var field = createTemporaryObject(fieldC, r)
        field.forceActiveFocus()
        field.text = "Games"
        at(0)
        press(Qt.Key_Return)
        compare(field.made, 1)
        compare(bench.calls(), [], "Return makes the folder, it does not activate a stop")
        press(Qt.Key_Left)
        compare(qv.focus_index, 0, "the arrows move the cursor")
        compare(esc(), [])
        compare(qv.browsing, false)
        verify(r.activeFocus)
    }

    function test_install_screen() {
        bench.set("screen_kind", "install")
        compare(bench.calls(), [], "making the install screen starts nothing: the controller starts the run")
        bench.set("install_stage", 2)
        compare(r.screen_stops, 0)
        verify(r.has_primary)
        compare(ret(0), ["toggle_log"], "the primary stop opens the log mid-install")
        compare(esc(), ["quit"])
        bench.set("log_open", true)
        compare(esc(), ["toggle_log"])
        bench.set("log_open", false)
        bench.set("install_stage", 5)
        compare(esc(), ["toggle_log"])
        compare(ret(0), ["next_screen"])
    }

    function test_ready_screen() {
        bench.set("screen_kind", "ready")
        bench.set("ready_depots", [{ label: "VC" }, { label: "DX" }])
        bench.set("ready_skip_shown", true)
        bench.set("ready_runtime_shown", true)
        bench.set("ready_runtime_install", "Install")
        compare(r.screen_stops, 4, "a runtime in place shows no buttons, so it has no stops")
        bench.set("ready_runtime_ok", false)
        // verify, depots 1-2, skip 3, check 4, install 5 (no Steam card while Steam is not running)
        compare(r.screen_stops, 6)
        compare(ret(0), [])
        compare(qv.verify_first, true)
        compare([ret(1), ret(2), ret(3), ret(4), ret(5)],
                [["toggle_depot(0)"], ["toggle_depot(1)"], ["toggle_skip"], ["runtime_check"], ["runtime_install"]])
        verify(!r.has_primary, "a missing runtime blocks the install")
        bench.set("ready_runtime_ok", true)
        compare(r.screen_stops, 4)
        compare(ret(4), ["install_requested"])
        bench.set("steam_running", true)
        compare(r.screen_stops, 5)
        compare(ret(1), [])
        compare(r.restart_steam, false)
        verify(r.install_blocked)
        verify(!r.has_primary, "a blocked gamepad ready screen has no primary stop")
        bench.set("mode", true)
        verify(!r.has_primary, "the mouse look draws no install button while blocked: no stop for it")
        compare(r.focus_count, r.screen_stops + 2, "back and close only")
        r.restart_steam = true
        bench.set("fix_trouble", "No game to fix")
        verify(r.install_blocked)
        verify(!r.has_primary)
    }

    function test_destination() {
        bench.set("screen_kind", "destination")
        bench.set("media", [{ name: "A" }, { name: "B" }, { name: "C" }])
        compare(r.screen_stops, 2, "card and change control")
        compare([ret(0), ret(1)], [["next_screen"], ["browse_for_folder"]])
        compare(ret(2), ["next_screen"], "the primary stop")
        bench.set("mode", true)
        compare(r.screen_stops, 4, "rows and change control")
        compare([ret(1), ret(3)], [["pick_medium(1)"], ["browse_for_folder"]])
        compare(esc(), ["quit"])
    }

    function test_components_and_settings() {
        bench.set("screen_kind", "components")
        bench.set("component_rows", [{ id: "game.base" }, { id: "game.ru" }])
        verify(r.has_primary, "a forward stop in the gamepad look too")
        compare(ret(1), ["component_pick(game.ru)"])
        compare(ret(2), ["next_screen"])
        bench.set("screen_kind", "settings")
        bench.set("settings_rows", [{ id: "fps" }])
        compare(ret(0), ["setting_pick(fps)"])
        bench.set("at", 3)
        compare(esc(), ["prev_screen"])
    }

    function test_finish_and_blocks() {
        bench.set("screen_kind", "finish")
        bench.set("finish_stops", 5)
        compare(r.frame_stops, 0)
        compare(r.focus_count, 5)
        compare(ret(3), ["finish_action(activate,3)"])
        bench.set("finish_qr_open", true)
        at(2)
        compare(esc(), [])
        compare(qv.finish_qr_open, false)
        compare(qv.focus_index, 0)
        compare(esc(), [], "back on the finish screen does nothing")
        bench.set("screen_kind", "blocks")
        bench.set("page_focus_count", 3)
        compare(ret(2), ["activate_focused(2)"])
        compare(ret(3), ["next_screen"])
    }

    function test_start_sheet() {
        bench.set("starting", true)
        compare(r.screen_stops, 3)
        compare(r.frame_stops, 0)
        compare([ret(0), ret(1), ret(2)], [["start_pick_lang(ru)"], ["start_pick_lang(en)"], ["start_go"]])
        bench.set("start_ask_input", true)
        compare(r.screen_stops, 5)
        compare([ret(2), ret(3), ret(4)], [["start_pick_input(mouse)"], ["start_pick_input(touch)"], ["start_go"]])
        compare(esc(), [], "nothing reaches the screen below")
        bench.set("asking", true)
        compare(ret(0), ["start_pick_lang(ru)"], "the sheet covers a question")
        bench.set("showing_error", true)
        compare(ret(0), ["error_copy"], "the error screen covers the sheet")
    }

    function test_saturating_counts() {
        bench.set("screen_kind", "blocks")
        bench.set("page_focus_count", 2147483647)
        compare(r.focus_count, 2147483647)
        bench.set("focus_index", -2147483648)
        compare(r.frame_focus, -2147483648)
    }

    // A question the controller takes away by itself (the run ended, the error screen, an engine
    // question over it): keys already on their way were meant for the question, and the front
    // that replaced it acts on none of them; a press that starts after that moment acts.
    function test_keys_meant_for_a_replaced_question() {
        var now = 10000
        r.clock = function() { return now }
        var actions = [{ id: "safe" }, { id: "other" }, { id: "danger" }]
        var replacements = [
            { name: "failed run", props: { install_stage: 5, showing_error: true, error_retry_label: "Try again" },
              ret: ["error_retry"] },
            { name: "ended run", props: { install_stage: 5 }, ret: ["next_screen"] },
            { name: "stopped run", props: { install_stage: 5, install_cancelled: true }, ret: ["next_screen"] },
            { name: "engine question", props: { asking: true, ask_kind: "corrupt" }, ret: ["answer(safe)"] },
        ]
        var keys = [Qt.Key_Return, Qt.Key_Space, Qt.Key_Escape, Qt.Key_Tab, Qt.Key_Up]
        var names = ["Return", "Space", "Escape", "Tab", "Up"]
        var kinds = ["stop", "corrupt", "space", "runtime", "steam"]
        for (var k = 0; k < kinds.length; ++k) {
            for (var i = 0; i < replacements.length; ++i) {
                var c = replacements[i]
                var what = kinds[k] + " -> " + c.name
                bench.reset()
                now += 5000
                bench.set("mode", k % 2 === 0)
                bench.set("screen_kind", "install")
                bench.set("install_stage", 3)
                bench.set("ask_actions", actions)
                bench.set("ask_safe_id", "safe")
                bench.set("ask_kind", kinds[k])
                bench.set("asking", true)
                bench.set("front_replaced", 1)
                now += 5000
                at(0)
                press(Qt.Key_Tab, 2)
                compare(qv.focus_index, 2, what)
                // The controller replaces the question.
                bench.set("asking", false)
                for (var p in c.props) bench.set(p, c.props[p])
                bench.set("focus_index", 0)
                bench.set("front_replaced", 2)
                bench.calls()
                for (var j = 0; j < keys.length; ++j) {
                    now += 150
                    press(keys[j])
                    compare(bench.calls(), ["key_held(" + names[j] + ")"], what + ": " + names[j])
                    compare(qv.focus_index, 0, what + ": " + names[j] + " moves nothing")
                }
                now += 1000
                press(Qt.Key_Return)
                compare(bench.calls(), c.ret, what + ": a new press acts")
            }
        }
    }

    // A held key's repeats belong to the front its first press went down on.
    function test_repeats_of_a_key_held_over_a_change() {
        var k = Nav.keyState()
        verify(!Nav.keyHeld(k, "screen:ready", 0, Qt.Key_Return, false))
        verify(!Nav.keyHeld(k, "screen:ready", 30, Qt.Key_Return, true))
        verify(Nav.keyHeld(k, "screen:install", 60, Qt.Key_Return, true), "a repeat on the next screen")
        verify(!Nav.keyHeld(k, "screen:install", 90, Qt.Key_Return, false), "a new press there acts")
        verify(!Nav.keyHeld(k, "screen:install", 120, Qt.Key_Return, true))
        verify(Nav.keyHeld(k, "screen:install", 120, Qt.Key_Tab, true), "a repeat whose press went elsewhere")
        k.in_key = true
        Nav.replacedByItself(k, 200, 1000)
        verify(!Nav.keyHeld(k, "screen:install", 210, Qt.Key_Tab, false), "a change made by a key holds nothing")
        k.in_key = false
        Nav.replacedByItself(k, 300, 1000)
        verify(Nav.keyHeld(k, "error:install", 1299, Qt.Key_Tab, false))
        verify(!Nav.keyHeld(k, "error:install", 1300, Qt.Key_Tab, false))
    }
}
