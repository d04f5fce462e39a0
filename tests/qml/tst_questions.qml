// The question overlay in both looks, its answer rows and the choice list: texts, tones,
// geometry at the worked coordinates, clicks and keys through the root.
import QtQuick
import QtTest
import Quorvex

TestCase {
    id: tc
    name: "Questions"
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
    function size(mouse) {
        r.width = mouse ? 1024 : 1280
        r.height = mouse ? 640 : 800
    }
    function px(x, y) { return grabImage(r).pixel(x, y) }
    function same(x, y, want, why) {
        var got = px(x, y)
        verify(Qt.colorEqual(got, want), (why || "") + " at " + x + "," + y + ": " + got + " != " + want)
    }
    function rows(n) {
        var all = [
            { detail: "Keeps what is written", id: "safe", tone: "safe", label: "Go on" },
            { detail: "", id: "other", tone: "neutral", label: "Pick another" },
            { detail: "Removes the files", id: "danger", tone: "danger", label: "Stop" },
        ]
        return all.slice(0, n)
    }
    function ask(props) {
        bench.set("ask_title", "Title")
        bench.set("ask_body", "Body")
        for (var k in props) bench.set(k, props[k])
        bench.set("asking", true)
    }
    function layerItem(name) { return findChild(r, "layer_" + name).item }

    function test_tones_in_both_looks() {
        // Mark background and accent, and the mouse card's border and strip, by tone.
        var cases = [
            { tone: "danger", glyph: "✗", accent: "#F2604C", back: "#3A1E1A", border: "#5A2A22" },
            { tone: "warning", glyph: "!", accent: "#ECCC54", back: "#332B12", border: "#4A3517" },
            { tone: "info", glyph: "i", accent: "#5FA8F5", back: "#1B2436", border: "#2A3A54" },
            { tone: "Danger", glyph: "i", accent: "#5FA8F5", back: "#1B2436", border: "#2A3A54" },
            { tone: "", glyph: "i", accent: "#5FA8F5", back: "#1B2436", border: "#2A3A54" },
        ]
        for (var m = 0; m < 2; ++m) {
            for (var i = 0; i < cases.length; ++i) {
                var c = cases[i]
                bench.reset()
                bench.set("mode", m === 1)
                size(m === 1)
                ask({ ask_tone: c.tone, ask_actions: rows(2) })
                var look = layerItem(m === 1 ? "modal_mouse" : "modal_gamepad")
                verify(look !== null)
                var mark = findChild(look, "ask_mark")
                compare(findChild(mark, "mark_glyph").text, c.glyph, c.tone)
                verify(Qt.colorEqual(mark.color, c.back), c.tone)
                verify(Qt.colorEqual(mark.border.color, c.accent), c.tone)
                compare(mark.width, m === 1 ? 40 : 56)
                if (m === 1) {
                    var card = findChild(look, "modal_card")
                    verify(Qt.colorEqual(card.border.color, c.border), c.tone)
                    same(card.x + 280, card.y + 2, c.accent, "strip " + c.tone)
                }
            }
        }
    }

    function test_default_tone_is_warning() {
        ask({ ask_actions: rows(1) })
        compare(findChild(layerItem("modal_gamepad"), "mark_glyph").text, "!")
    }

    function test_gamepad_layout_and_hint() {
        ask({ ask_actions: rows(3) })
        var body = findChild(layerItem("modal_gamepad"), "modal_body")
        compare(body.x, 96)
        compare(body.width, 1088)
        compare(body.y, 48)
        compare(body.height, 720, "no hint: down to 32 above the bottom")
        bench.set("ask_hint", "Ⓐ is the safe answer")
        var hint = findChild(layerItem("modal_gamepad"), "modal_hint")
        verify(hint !== null)
        var bottom = hint.mapToItem(r, 0, hint.height).y
        compare(bottom, 768)
        compare(body.y + body.height, 768 - hint.height - 16)
        // Rows stand at the bottom of the body, 72 high and 8 apart, the first one focused.
        var answers = findChild(body, "ask_answers")
        compare(answers.height, 3 * 72 + 16)
        compare(answers.y + answers.height, body.height)
        same(96 + 500, body.y + answers.y + 36, "#E8A33D", "focused safe row")
        same(96 + 500, body.y + answers.y + 72 + 8 + 36, "#0B0E12", "plain row")
        same(96 + 500, body.y + answers.y + 2 * 80 + 36, "#3A1E1A", "danger row")
    }

    function test_mouse_card_geometry() {
        bench.set("mode", true)
        size(true)
        ask({ ask_actions: rows(2), ask_technical: "basegame/1.qvpack\nwant 8f3a", ask_hint: "not here" })
        var look = layerItem("modal_mouse")
        var card = findChild(look, "modal_card")
        compare(card.width, 560)
        compare(card.x, 232)
        var body = findChild(look, "modal_body")
        compare(card.height, body.implicitHeight + 44)
        compare(card.y, (640 - card.height) / 2)
        compare(body.x, 22)
        compare(body.y, 26)
        compare(body.width, 516)
        compare(findChild(look, "modal_hint"), null, "the mouse look shows no hint")
        verify(findChild(look, "ask_technical") !== null)
        var dim = px(2, 2)
        verify(dim.r < 0.02 && dim.g < 0.02 && dim.b < 0.02, "the backdrop dims the frame: " + dim)
    }

    function test_rows_focus_and_glyphs() {
        ask({ ask_actions: rows(3), focus_index: 1 })
        var body = findChild(layerItem("modal_gamepad"), "modal_body")
        var answers = findChild(body, "ask_answers")
        var y0 = body.y + answers.y
        same(500, y0 + 36, "#2A1E0E", "safe row unfocused")
        same(96, y0 + 80 + 36, "#F2B457", "plain row focused border")
        compare(findChild(layerItem("modal_gamepad"), "answer_glyph") !== null, true, "glyphs by default in the gamepad look")
        bench.set("focus_index", 2)
        same(97, y0 + 160 + 36, "#F2604C", "danger focused border, 2 px")
        same(500, y0 + 160 + 36, "#3A1E1A", "danger keeps its fill")
        bench.set("focus_index", 7)
        same(96, y0 + 80 + 36, "#16191F", "no row focused past the end")
        bench.set("show_glyphs", false)
        compare(findChild(layerItem("modal_gamepad"), "answer_glyph"), null)
        bench.set("mode", true)
        compare(findChild(layerItem("modal_mouse"), "answer_glyph"), null, "never in the mouse look")
    }

    function test_clicks_and_keys_answer() {
        for (var m = 0; m < 2; ++m) {
            bench.reset()
            bench.set("mode", m === 1)
            size(m === 1)
            ask({ ask_actions: rows(3), ask_safe_id: "safe" })
            var body = findChild(layerItem(m === 1 ? "modal_mouse" : "modal_gamepad"), "modal_body")
            var answers = findChild(body, "ask_answers")
            var h = m === 1 ? 56 : 72
            var p = answers.mapToItem(r, 40, 2 * (h + 8) + h / 2)
            bench.calls()
            mouseClick(r, p.x, p.y)
            compare(bench.calls(), ["answer(danger)"], "a click answers at once")
            compare(qv.focus_index, 0, "without moving the focus")
            keyClick(Qt.Key_Return)
            compare(bench.calls(), ["answer(safe)"], "the first row is the safe one")
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Space)
            compare(bench.calls(), ["answer(other)"])
            keyClick(Qt.Key_Escape)
            compare(bench.calls(), ["answer(safe)"], "Escape answers the safe id")
            mouseClick(r, 5, 5)
            compare(bench.calls(), [], "the backdrop takes clicks and raises nothing")
        }
        bench.set("ask_actions", [])
        bench.set("focus_index", 0)
        keyClick(Qt.Key_Return)
        compare(bench.calls(), [], "no rows: Return does nothing")
        keyClick(Qt.Key_Escape)
        compare(bench.calls(), ["answer(safe)"])
    }

    function test_detail_line_and_elision() {
        ask({ ask_actions: [{ detail: "", id: "safe", tone: "safe", label: "A very long label ".repeat(30) }] })
        var label = findChild(layerItem("modal_gamepad"), "answer_label")
        compare(label.lineCount, 1)
        verify(label.truncated, "cut with an ellipsis")
        compare(findChild(layerItem("modal_gamepad"), "answer_detail"), null)
    }

    function test_choice_list() {
        for (var m = 0; m < 2; ++m) {
            bench.reset()
            bench.set("mode", m === 1)
            size(m === 1)
            var opts = []
            for (var i = 0; i < 20; ++i) opts.push("GE-Proton9-" + i)
            bench.set("choice_title", "What to run the game on")
            bench.set("choice_options", opts)
            bench.set("choosing", true)
            var sheet = layerItem("choice")
            var list = findChild(sheet, "choice_list")
            var pitch = m === 1 ? 50 : 62
            compare(list.mapToItem(sheet, 0, 0).x, m === 1 ? 28 : 96)
            compare(list.contentY, 0)
            bench.set("focus_index", 10)
            compare(list.contentY, Math.max(0, Math.min(11 * pitch - list.height, 20 * pitch - 6 - list.height)))
            bench.set("focus_index", 20)
            compare(list.contentY, Math.max(0, 20 * pitch - 6 - list.height), "cancel: list at its end")
            verify(Qt.colorEqual(findChild(sheet, "choice_cancel").border.color, "#F2B457"))
            bench.calls()
            keyClick(Qt.Key_Return)
            compare(bench.calls(), ["choice_cancelled"])
            keyClick(Qt.Key_Tab)
            compare(qv.focus_index, 0, "Tab wraps to the first row")
            compare(list.contentY, 0)
            keyClick(Qt.Key_Return)
            compare(bench.calls(), ["chosen(0)"])
            keyClick(Qt.Key_Escape)
            compare(bench.calls(), ["choice_cancelled"])
            var row = findChild(sheet, "choice_row_1")
            var p = row.mapToItem(r, 20, row.height / 2)
            mouseClick(r, p.x, p.y)
            compare(bench.calls(), ["chosen(1)"])
            compare(qv.focus_index, 0)
        }
        bench.set("choice_options", [])
        bench.set("focus_index", 0)
        keyClick(Qt.Key_Return)
        compare(bench.calls(), ["choice_cancelled"], "no options: the only stop is cancel")
    }

    function test_worked_scroll_example() {
        // 20 options in the gamepad look and a list 400 high: row 10 moves the content by 282.
        var opts = []
        for (var i = 0; i < 20; ++i) opts.push("r" + i)
        bench.set("choice_options", opts)
        bench.set("choosing", true)
        r.height = 400 + 48 + 32 + 54 + 3 * 18 + findChild(layerItem("choice"), "choice_title").height
                   + findChild(layerItem("choice"), "choice_body").height
        var list = findChild(layerItem("choice"), "choice_list")
        compare(list.height, 400)
        bench.set("focus_index", 10)
        compare(list.contentY, 282)
        bench.set("focus_index", 1)
        compare(list.contentY, 0)
    }
}
