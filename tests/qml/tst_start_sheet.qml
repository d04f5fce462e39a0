// The start sheet: panel layout by its column, the marks, presses, and the swallowed backdrop.
import QtQuick
import QtTest
import Quorvex

TestCase {
    id: tc
    name: "StartSheet"
    width: 1280
    height: 800
    when: windowShown

    Component { id: rootC; Root { width: 1280; height: 800 } }
    property var r
    property var sheet

    function init() {
        bench.reset()
        bench.set("game_name", "Otter Q.T. on Duty!")
        bench.set("start_ru_label", "Русский")
        bench.set("start_ru_hint", "по системе")
        bench.set("start_en_label", "English")
        bench.set("start_cta", "Начать")
        bench.set("starting", true)
        r = createTemporaryObject(rootC, tc.parent)
        sheet = findChild(r, "layer_start_sheet")
        bench.calls()
    }

    function test_panel_height_and_centre() {
        var panel = findChild(sheet, "sheet_panel")
        var header = findChild(sheet, "sheet_header")
        compare(panel.height, 22 + header.height + 14 + 110 + 14 + 44 + 22)
        compare(panel.width, 460)
        compare(panel.x, (1280 - 460) / 2)
        compare(panel.y, (800 - panel.height) / 2)
        var before = panel.height
        bench.set("start_input_caption", "ЧЕМ УПРАВЛЯТЬ")
        bench.set("start_ask_input", true)
        var block = findChild(sheet, "sheet_input")
        verify(block.item !== null)
        compare(block.height, block.item.children[0].height + 116)
        tryCompare(panel, "height", before + 14 + block.height)
        compare(panel.y, (800 - panel.height) / 2)
    }

    function test_marks_follow_lang() {
        var ru = findChild(sheet, "sheet_ru"), en = findChild(sheet, "sheet_en")
        compare([ru.selected, en.selected], [true, false])
        bench.set("lang", "en")
        compare([ru.selected, en.selected], [false, true])
        bench.set("lang", "de")
        compare([ru.selected, en.selected], [false, false])
    }

    function test_presses() {
        mouseClick(findChild(sheet, "sheet_en"))
        compare(bench.calls(), ["start_pick_lang(en)"])
        bench.set("lang", "en")
        mouseClick(findChild(sheet, "sheet_en"))
        compare(bench.calls(), ["start_pick_lang(en)"], "pressing the marked choice again still reports it")
        mouseClick(findChild(sheet, "sheet_go"))
        compare(bench.calls(), ["start_go"])
        mouseClick(sheet, 20, 20)
        compare(bench.calls(), [], "the dimmed area swallows the click")
        bench.set("start_ask_input", true)
        bench.set("start_input", "touch")
        var section = findChild(sheet, "sheet_input").item
        compare([section.children[1].selected, section.children[2].selected], [false, true])
        mouseClick(section.children[1])
        compare(bench.calls(), ["start_pick_input(mouse)"])
        bench.set("start_input", "Mouse")
        compare([section.children[1].selected, section.children[2].selected], [false, false])
    }

    function test_key_focus_is_drawn() {
        bench.set("focus_index", 1)
        verify(findChild(sheet, "sheet_en").focused)
        bench.set("focus_index", 2)
        compare(findChild(sheet, "sheet_go").border.width, 2)
        bench.set("showing_error", true)
        compare(findChild(sheet, "sheet_go").border.width, 0, "keys are on the error screen")
    }

    function test_empty_hint_keeps_the_row_height() {
        bench.set("start_ru_hint", "")
        compare(findChild(sheet, "sheet_ru").height, 52)
    }
}
