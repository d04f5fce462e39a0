// The components and settings list in both looks: group captions, marks, locked rows, the
// banner and the note, which placement raises which pick, and a few pixels at the
// coordinates the looks give.
import QtQuick
import QtTest
import Quorvex

TestCase {
    id: tc
    name: "Components"
    width: 1280
    height: 800
    when: windowShown

    // The screens as the frames host them: each frame binds the one list twice.
    Component { id: rootC; Root {} }
    readonly property var gamepadC: ({ mouse: false })
    readonly property var mouseC: ({ mouse: true })
    function createTemporaryScreen(look, parent, opts) {
        var settings = !!(opts && opts.settings)
        bench.set("mode", look.mouse)
        bench.set("screen_kind", settings ? "settings" : "components")
        var r = createTemporaryObject(rootC, parent, look.mouse ? { width: 1024, height: 640 } : { width: 1280, height: 800 })
        var slot = findChild(r, look.mouse ? (settings ? "slot_settings" : "slot_components")
                                           : (settings ? "settings_screen" : "components_screen"))
        verify(slot && slot.item, "the frame hosts the screen")
        return slot.item
    }

    // One table of rows; the checks below read it by index.
    readonly property var table: [
        { id: "group:lang", title: "Языки", group: "Языки", group_start: true, mode: "any", checked: true },
        { id: "ru", title: "Русский", description: "Озвучка и субтитры", size: "1.2 GB", group: "Языки", mode: "one", checked: true, recommended: true },
        { id: "en", title: "English", size: "900 MB", group: "Языки", mode: "one" },
        { id: "base", title: "Основная игра", size: "12 GB", group: "Игра", group_start: true, mode: "any", checked: true, locked: true },
        { id: "hd", title: "HD textures", mode: "any", group: "Игра", locked: true },
    ]

    function init() {
        bench.reset()
        bench.set("component_rows", table)
        bench.set("components_title", "Что установить")
        bench.set("components_size_line", "14 GB · будет записано")
        bench.set("components_recommended", "рекомендуется")
        bench.set("components_note", "Отмеченное серым ставится всегда.")
        bench.set("settings_rows", [{ id: "fps", title: "Показывать FPS", mode: "any", checked: true },
                                    { id: "vsync", title: "VSync", mode: "any" }])
        bench.set("settings_title", "Настройка")
        bench.set("settings_note", "Эти вопросы задают скрипты сборки.")
    }
    function list(s) { return s.objectName === "components_list" ? s : findChild(s, "components_list") }
    function rowAt(s, i) {
        var col = findChild(s, "row_column")
        var rows = []
        for (var k = 0; k < col.children.length; ++k)
            if (col.children[k].hasOwnProperty("row_id")) rows.push(col.children[k])
        return rows[i]
    }
    function card(s, i) { return findChild(rowAt(s, i), "row_card") }
    // Pixels are read from the whole screen at the item's place (a grab of a row inside the
    // clipped list draws nothing).
    function same(item, x, y, want, why) {
        var top = item
        while (top.parent && top.parent !== tc.parent) top = top.parent
        var p = item.mapToItem(top, x, y)
        var got = grabImage(top).pixel(p.x, p.y)
        verify(Qt.colorEqual(got, want), (why || "") + " at " + x + "," + y + ": " + got + " != " + want)
    }

    function test_rows_follow_the_table_in_both_looks() {
        var looks = [{ c: gamepadC, min: 56 }, { c: mouseC, min: 44 }]
        for (var l = 0; l < looks.length; ++l) {
            var s = createTemporaryScreen(looks[l].c, tc.parent)
            waitForRendering(s)
            for (var i = 0; i < table.length; ++i) {
                var t = table[i], r = rowAt(s, i), c = card(s, i)
                compare(r.row_id, t.id)
                compare(findChild(r, "group_caption").active, !!t.group_start, "caption " + t.id)
                compare(c.opacity, t.locked ? 0.72 : 1, "opacity " + t.id)
                var mark = findChild(r, "mark")
                compare(mark.radio, t.mode === "one", "round mark " + t.id)
                compare(mark.checked, !!t.checked)
                compare(mark.locked, !!t.locked)
                verify(c.height >= looks[l].min)
                var bg = t.locked ? "#0B0E12" : t.checked ? "#2A1E0E" : "#0E1117"
                verify(Qt.colorEqual(c.color, bg), "background " + t.id + " " + c.color)
                var border = i === 0 ? "#F2B457" : (t.checked && !t.locked) ? "#E8A33D" : "#23262D"
                verify(Qt.colorEqual(c.border.color, border), "border " + t.id)
                compare(c.border.width, i === 0 ? 2 : 1)
            }
            // The label alone gives the card its minimum height; a description is centred with it.
            compare(card(s, 2).height, looks[l].min)
            verify(findChild(rowAt(s, 1), "recommended_badge") !== null)
            compare(findChild(rowAt(s, 1), "recommended_badge").text, "рекомендуется")
        }
    }

    function test_focus_ring_follows_focus_index_only() {
        var s = createTemporaryScreen(gamepadC, tc.parent)
        var cases = [[-1, -1], [3, 3], [4, 4], [5, -1], [99, -1]]
        for (var i = 0; i < cases.length; ++i) {
            bench.set("focus_index", cases[i][0])
            for (var k = 0; k < table.length; ++k)
                compare(card(s, k).border.width, k === cases[i][1] ? 2 : 1, "focus " + cases[i][0] + " row " + k)
        }
        // A locked, focused row keeps its dim background under the ring.
        bench.set("focus_index", 3)
        verify(Qt.colorEqual(card(s, 3).color, "#0B0E12"))
        verify(Qt.colorEqual(card(s, 3).border.color, "#F2B457"))
    }

    function test_clicks_pick_through_the_placement() {
        var s = createTemporaryScreen(gamepadC, tc.parent)
        waitForRendering(s)
        mouseClick(card(s, 2))
        mouseClick(card(s, 3))
        mouseClick(findChild(rowAt(s, 3), "group_caption"))
        compare(bench.calls(), ["component_pick(en)"], "a locked card and a caption raise nothing")
        var st = createTemporaryScreen(mouseC, tc.parent, { settings: true })
        waitForRendering(st)
        mouseClick(card(st, 1))
        compare(bench.calls(), ["setting_pick(vsync)"])
    }

    function test_settings_placement_shows_no_component_texts() {
        bench.set("components_problem", "Выбрано два языка")
        var s = createTemporaryScreen(mouseC, tc.parent, { settings: true })
        compare(findChild(s, "problem_banner").active, false)
        compare(findChild(s, "size_line_text").text, "")
        verify(findChild(s, "size_line_text").height > 0, "the empty size line keeps its line")
        compare(findChild(s, "heading_text").text, "Настройка")
        var c = createTemporaryScreen(mouseC, tc.parent)
        compare(findChild(c, "problem_banner").active, true)
        compare(findChild(c, "problem_banner").height, 44)
    }

    function test_gamepad_geometry() {
        bench.set("components_problem", "Выбрано два языка")
        var s = createTemporaryScreen(gamepadC, tc.parent)
        waitForRendering(s)
        var l = list(s)
        compare(l.x, 96)
        compare(l.y, 16)
        compare(l.width, 1088)
        compare(l.height, 636)
        var banner = findChild(s, "problem_banner")
        compare(banner.height, 52)
        compare(banner.y, findChild(s, "heading_text").parent.height + 12)
        // The note sits at the bottom of the list, whatever the rows need.
        var note = findChild(s, "note_text")
        compare(note.y + note.height, 636)
        // The scroll area reaches 6 past the rows' box on every side, room for the focus ring.
        var rl = findChild(s, "row_list"), room = l.ring_room
        compare([rl.x, room], [-6, 6])
        compare(rl.y + room, banner.y + 52 + 12)
        compare(rl.y + rl.height - room + 12, note.y)
        // Mark at x 12, centred; the size text ends 12 before the card's edge.
        var r = rowAt(s, 2), c = card(s, 2)
        compare(findChild(r, "mark").x, 12)
        compare(findChild(r, "mark").y, 18)
        var sz = findChild(r, "size_text")
        compare(sz.x + sz.width, c.width - 12)
        same(c, 300, 4, "#0E1117", "plain card fill")
        same(c, 13, 28, "#4C525C", "the empty mark's ring")
        same(card(s, 1), 100, 4, "#2A1E0E", "picked card fill")
    }

    function test_mouse_heights_and_empty_rows() {
        bench.set("component_rows", [])
        bench.set("components_note", "")
        var s = createTemporaryScreen(mouseC, tc.parent)
        compare(findChild(s, "row_column").height, 0)
        compare(s.note, "")
        compare(findChild(s, "note_text").active, false)
        var head = findChild(s, "heading_text").parent.height
        compare(findChild(s, "row_list").y + list(s).ring_room, head + 8, "the list starts 8 below the heading without a banner")
        compare(list(s).implicitHeight, head + 8)
    }
}
