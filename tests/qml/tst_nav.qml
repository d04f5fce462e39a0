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

    // A held key that presses answers once, whatever comes in front; one that moves keeps moving
    // only on the front its press went down on; a new press starts anew.
    function test_repeats_of_a_held_key() {
        var R = Qt.Key_Return, T = Qt.Key_Tab, S = Qt.Key_Space, E = Qt.Key_Escape
        // Steps in order on one key state: a key at a time on a front, or a change of front.
        var steps = [
            { key: R, front: "screen:ready", at: 0, repeat: false, held: false, why: "a press acts" },
            { key: R, front: "screen:ready", at: 30, repeat: true, held: true, why: "its repeat on the same front" },
            { key: R, front: "screen:install", at: 60, repeat: true, held: true, why: "its repeat on the next screen" },
            { key: R, front: "screen:install", at: 90, repeat: false, held: false, why: "a new press there acts" },
            { key: S, front: "screen:install", at: 95, repeat: false, held: false, why: "Space pressed" },
            { key: S, front: "screen:install", at: 96, repeat: true, held: true, why: "Space repeated" },
            { key: E, front: "screen:install", at: 97, repeat: false, held: false, why: "Escape pressed" },
            { key: E, front: "screen:install", at: 98, repeat: true, held: true, why: "Escape repeated" },
            { key: T, front: "screen:install", at: 100, repeat: false, held: false, why: "Tab pressed" },
            { key: T, front: "screen:install", at: 120, repeat: true, held: false, why: "Tab moves on while held" },
            { key: R, front: "screen:install", at: 120, repeat: true, held: true, why: "a repeat whose press went elsewhere" },
            { change: "key", at: 130 },
            { key: T, front: "screen:install", at: 140, repeat: true, held: true,
              why: "a moving key's repeat once another front of the same kind came" },
            { key: T, front: "screen:install", at: 150, repeat: false, held: false, why: "pressed anew" },
            { change: "in key", at: 200 },
            { key: T, front: "screen:install", at: 210, repeat: false, held: false, why: "a change made by a key holds nothing" },
            { change: "itself", at: 300 },
            { key: T, front: "error:install", at: 1299, repeat: false, held: true, why: "within the second" },
            { key: T, front: "error:install", at: 1300, repeat: false, held: false, why: "after it" },
            { key: T, front: "error:install", at: 1310, repeat: true, held: false, why: "and held there" },
            { key: R, front: "question:install:corrupt", at: 1400, repeat: false, held: false, why: "an answer" },
            { change: "itself", at: 1500 },
            { key: R, front: "question:install:corrupt", at: 2600, repeat: true, held: true,
              why: "the same question raised again: the answer's repeat" },
        ]
        var k = Nav.keyState()
        for (var i = 0; i < steps.length; ++i) {
            var st = steps[i]
            if (st.change === "key" || st.change === "in key" || st.change === "itself") {
                k.in_key = st.change === "in key"
                if (st.change === "key") Nav.frontChanged(k)
                else compare(Nav.replacedByItself(k, st.at, 1000), st.change === "itself", "step " + i)
                k.in_key = false
                continue
            }
            compare(Nav.keyHeld(k, st.front, st.at, st.key, st.repeat), st.held, "step " + i + ": " + st.why)
        }
    }

    // Through the root, with auto-repeats as the window gets them: a Return held over a question
    // the engine raises again after each answer, over the space question's "check again", and
    // through the install's end answers once; a new press acts.
    function test_a_held_return_answers_once() {
        var now = 10000
        r.clock = function() { return now }
        var actions = [{ id: "safe" }, { id: "other" }, { id: "danger" }]
        function question(kind) {
            bench.set("ask_actions", actions)
            bench.set("ask_safe_id", "safe")
            bench.set("ask_kind", kind)
            bench.set("asking", true)
            bench.set("focus_index", 0)
            bench.set("front_replaced", qv.front_replaced + 1)
        }
        var cases = [
            { name: "corrupt asked again", kind: "corrupt", first: ["answer(safe)"] },
            { name: "space checked again", kind: "space", first: ["answer(safe)"] },
            { name: "install end", kind: "", first: null },
        ]
        for (var i = 0; i < cases.length; ++i) {
            var c = cases[i]
            bench.reset()
            bench.set("mode", i % 2 === 0)
            now += 5000
            if (c.kind !== "") {
                bench.set("screen_kind", "install")
                bench.set("install_stage", 3)
                question(c.kind)
            } else {
                // Pressed on the running install's own button, held through its end.
                bench.set("screen_kind", "install")
                bench.set("at", 6)
                bench.set("install_stage", 3)
                bench.set("focus_index", 0)
            }
            now += 5000
            bench.calls()
            bench.key(r, Qt.Key_Return, false)
            var first = bench.calls()
            if (c.first) compare(first, c.first, c.name + ": the press acts")
            else compare(first.length, 1, c.name + ": the press acts: " + first)
            // Four seconds of repeats, the front replaced by the wizard after each second.
            for (var s = 0; s < 4; ++s) {
                if (c.kind !== "") {
                    bench.set("asking", false)
                    question(c.kind)
                } else if (s === 1) {
                    bench.set("install_stage", 5)
                    bench.set("focus_index", 0)
                    bench.set("front_replaced", qv.front_replaced + 1)
                }
                for (var t = 0; t < 30; ++t) {
                    now += 34
                    bench.key(r, Qt.Key_Return, true)
                }
                var got = bench.calls()
                for (var g = 0; g < got.length; ++g)
                    compare(got[g], "key_held(Return)", c.name + ": second " + s + " acts on nothing")
            }
            now += 1100
            bench.key(r, Qt.Key_Return, false)
            compare(bench.calls().length, 1, c.name + ": a new press acts")
        }
    }

    // While keys are held the focused control's ring shows it dim, filling over the hold; the
    // ring is whole again when keys act. Both looks, on a question and on the ended install.
    function test_the_focused_ring_shows_the_hold() {
        r.key_settle_ms = 400
        var actions = [{ id: "safe", label: "Check again" }, { id: "other", label: "Another" },
                       { id: "danger", label: "Stop" }]
        var fronts = ["question", "ended"]
        for (var m = 0; m < 2; ++m) {
            for (var f = 0; f < fronts.length; ++f) {
                var what = (m ? "mouse " : "gamepad ") + fronts[f]
                bench.reset()
                bench.set("mode", m === 1)
                bench.set("screen_kind", "install")
                if (fronts[f] === "question") {
                    bench.set("install_stage", 3)
                    bench.set("ask_actions", actions)
                    bench.set("ask_safe_id", "safe")
                    bench.set("ask_kind", "space")
                    bench.set("asking", true)
                } else {
                    bench.set("install_stage", 5)
                }
                bench.set("focus_index", 0)
                // The bench's reset puts the count of replaced fronts back, which holds too.
                tryVerify(function () { return !r.holding }, 3000, what + ": nothing held yet")
                var lines = findRings(r)
                compare(lines.length, 1, what + ": one ring")
                var ring = lines[0]
                verify(!ring.held, what + ": not held before")
                bench.set("front_replaced", qv.front_replaced + 1)
                verify(r.holding, what + ": holding")
                verify(ring.held, what + ": the ring shows the hold")
                compare(findChild(ring, "focus_ring_line").opacity, 0.3, what + ": dim")
                verify(findChild(ring, "focus_ring_fill").visible, what + ": filling")
                verify(findChild(ring, "focus_ring_veil").visible, what + ": the control dimmed")
                tryVerify(function () { return ring.fill > 0.2 && ring.fill < 1 }, 2000, what + ": fills")
                tryVerify(function () { return !r.holding }, 3000, what + ": the hold ends")
                verify(!ring.held, what + ": whole again")
                verify(!findChild(ring, "focus_ring_veil").visible, what + ": and bright")
                compare(findChild(ring, "focus_ring_line").opacity, 1)
            }
        }
    }
    function findRings(item) {
        var out = []
        function walk(it) {
            if (!it) return
            if (it.objectName === "focus_ring" && it.visible) out.push(it)
            var kids = it.children
            for (var i = 0; i < kids.length; ++i) walk(kids[i])
        }
        walk(item)
        return out
    }

    // A click that comes while keys are held (the install ended under the pointer) presses
    // nothing: not the button that took the place of the one meant. After the hold it acts.
    function test_clicks_on_a_replaced_front_are_held() {
        var now = 10000
        r.clock = function() { return now }
        for (var m = 0; m < 2; ++m) {
            var what = m ? "mouse" : "gamepad"
            bench.reset()
            bench.set("mode", m === 1)
            bench.set("screen_kind", "install")
            bench.set("at", 6)
            bench.set("install_stage", 5)
            bench.set("focus_index", 0)
            wait(0)
            var primary = findChild(r, "primary_button")
            verify(primary && primary.item, what + ": the button that came")
            now += 5000
            bench.set("front_replaced", qv.front_replaced + 1)
            bench.calls()
            now += 300
            mouseClick(primary.item)
            compare(bench.calls(), ["key_held(Click)"], what + ": held")
            now += 800
            mouseClick(primary.item)
            compare(bench.calls(), ["next_screen"], what + ": a click after the hold acts")
        }
    }

    // The second click of a double-click is meant for the place the first one left: on the
    // screen the first one brought it presses nothing (nor does a third); two quick clicks on one
    // front both act; a click after a pause acts.
    function test_a_double_click_moves_on_once() {
        var now = 10000
        r.clock = function() { return now }
        var gap = Qt.styleHints.mouseDoubleClickInterval / 3
        for (var m = 0; m < 2; ++m) {
            var what = m ? "mouse" : "gamepad"
            bench.reset()
            bench.set("mode", m === 1)
            bench.set("screen_kind", "destination")
            bench.set("at", 4)
            wait(0)
            now += 5000
            var primary = findChild(r, "primary_button")
            verify(primary && primary.item, what + ": the forward button")
            mouseClick(primary.item)
            compare(bench.calls(), ["next_screen"], what + ": the first click")
            bench.set("screen_kind", "ready")
            wait(0)
            primary = findChild(r, "primary_button")
            now += gap
            mouseClick(primary.item)
            compare(bench.calls(), ["key_held(Click)"], what + ": the second")
            now += gap
            mouseClick(primary.item)
            compare(bench.calls(), ["key_held(Click)"], what + ": a third")
            now += 5000
            mouseClick(primary.item)
            compare(bench.calls(), ["install_requested"], what + ": a click after a pause")
            bench.set("screen_kind", "install")
            bench.set("install_stage", 3)
            wait(0)
            primary = findChild(r, "primary_button")
            now += 5000
            mouseClick(primary.item)
            now += gap
            mouseClick(primary.item)
            compare(bench.calls(), ["toggle_log", "toggle_log"], what + ": two quick clicks on one front")
        }
    }
}
