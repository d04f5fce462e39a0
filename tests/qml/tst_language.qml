// The language screens of both looks: tile and row looks by language and focus, and what a
// tap, a drag or a click raises.
import QtQuick
import QtQuick.Layouts
import QtTest
import Quorvex

TestCase {
    id: tc
    name: "Language"
    width: 1280
    height: 800
    when: windowShown

    Component { id: gamepadC; Root { width: 1280; height: 800 } }
    Component { id: mouseC; Root { width: 1024; height: 640 } }
    property var r

    function open(mouse) {
        bench.reset()
        if (mouse) bench.set("mode", true)
        bench.set("w", { language_system: "matches your system", language_note: "note", language_greeting: "hi" })
        r = createTemporaryObject(mouse ? mouseC : gamepadC, tc.parent)
        bench.calls()
        var f = findChild(r, mouse ? "layer_frame_mouse" : "layer_frame_gamepad").item
        return findChild(f, mouse ? "slot_language" : "start_screen").item
    }
    function look(tile) {
        return [String(tile.color), tile.border.width, String(tile.border.color), findChild(tile, "focus_glow").item !== null]
    }

    function test_tile_looks() {
        var s = open(false)
        var ru = findChild(s, "tile_ru"), en = findChild(s, "tile_en")
        tryVerify(function () { return !isPolishScheduled(s.children[0]) }, 1000, "the column is laid out")
        var cases = [
            ["ru", 0, ["#2a1e0e", 2, "#f2b457", true], ["#13161b", 1, "#23262d", false]],
            ["en", 0, ["#13161b", 2, "#f2b457", true], ["#2a1e0e", 2, "#e8a33d", false]],
            ["de", 1, ["#13161b", 1, "#23262d", false], ["#13161b", 2, "#f2b457", true]],
            ["ru", 2, ["#2a1e0e", 2, "#e8a33d", false], ["#13161b", 1, "#23262d", false]],
            ["en", -1, ["#13161b", 1, "#23262d", false], ["#2a1e0e", 2, "#e8a33d", false]],
        ]
        for (var i = 0; i < cases.length; ++i) {
            bench.set("lang", cases[i][0])
            bench.set("focus_index", cases[i][1])
            compare([look(ru), look(en)], [cases[i][2], cases[i][3]], "case " + i)
        }
        compare([ru.mapToItem(r, 0, 0).x, ru.width, en.mapToItem(r, 0, 0).x, en.width], [96, 537, 96 + 537 + 14, 537])
        bench.set("focus_index", 0)
        var glow = findChild(ru, "focus_glow")
        compare([glow.x, glow.y, glow.item.width, glow.item.height, glow.item.border.width], [-5, -5, 547, 114, 5])
        compare(findChild(ru, "text_column").x, 26 + 52 + 20)
        verify(findChild(ru, "glyph_cell").item)
        bench.set("show_glyphs", false)
        compare(findChild(ru, "text_column").x, 26)
        compare([findChild(ru, "glyph_cell").item, findChild(en, "glyph_cell").item], [null, null])
        // The blocks sit in the middle of the slot between the bars.
        var blocks = s.children[0]
        compare(blocks.mapToItem(r, 0, 0).y + blocks.height / 2, 56 + 668 / 2)
    }

    function test_tile_press_and_drag() {
        var s = open(false)
        var en = findChild(s, "tile_en")
        mouseClick(en)
        compare(bench.calls(), ["language_picked(en)", "confirmed", "next_screen"])
        compare([qv.lang, qv.focus_index], ["en", 1])
        mouseClick(en)
        compare(bench.calls(), ["language_picked(en)", "confirmed", "next_screen"], "the chosen tile goes on again")
        var ru = findChild(s, "tile_ru")
        mousePress(ru, 20, 20)
        mouseMove(ru, 30, 30)
        mouseMove(ru, 20, 200)
        compare(qv.focus_index, 0, "dragging moves the focus")
        mouseRelease(ru, 20, 200)
        compare(bench.calls(), [], "and activates nothing")
        compare(qv.lang, "en")
    }

    function test_mouse_rows() {
        var s = open(true)
        var ru = findChild(s, "row_ru"), en = findChild(s, "row_en")
        tryVerify(function () { return !isPolishScheduled(ru.parent) }, 1000, "the column is laid out")
        compare([s.mapToItem(r, 0, 0).x, s.mapToItem(r, 0, 0).y, s.width], [220, 64, 780])
        compare([ru.selected, ru.focused, ru.hint, en.selected, en.hint], [true, true, "matches your system", false, ""])
        mouseClick(en)
        compare(bench.calls(), ["language_picked(en)"], "a row only picks; going on is the frame's")
        compare([qv.lang, qv.focus_index], ["en", 1])
        compare([ru.selected, en.selected, en.focused, en.hint], [false, true, true, "system default"])
        bench.set("lang", "fr")
        compare([ru.selected, en.selected, en.hint], [false, false, ""])
        mouseClick(ru)
        compare(bench.calls(), ["language_picked(ru)"])
        compare([qv.lang, qv.focus_index], ["ru", 0])
        compare([ru.height, en.height, en.y - ru.y], [40, 40, 46])
        bench.set("game_name", "A title far too long for one line of the page: it keeps to one line and the page scrolls sideways instead")
        var scroll = findChild(findChild(r, "layer_frame_mouse").item, "page_scroll")
        verify(s.Layout.minimumWidth > 780)
        compare(scroll.contentWidth, s.Layout.minimumWidth + 48)
        compare(s.width, s.Layout.minimumWidth)
    }
}
