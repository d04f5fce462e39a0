// Content pages: the dispatcher by exact kind and look, the page's spacing around an empty slot,
// focus stops from `focus_base`, what each block reports, the checkbox that only reports, the
// rich log's follow rules on a live record, and pending badges pulsing in step.
import QtQuick
import QtTest
import Quorvex

TestCase {
    id: tc
    name: "Blocks"
    width: 1280
    height: 800
    when: windowShown

    Component { id: pageC; PageView { width: 1088 } }
    Component { id: modelC; ListModel {} }
    // Log lines as the contract's row model shows them to QML: count, get(row, field), changes.
    Component {
        id: linesC
        QtObject {
            property var lines: []
            readonly property int count: lines.length
            signal dataChanged()
            function get(row, name) {
                var l = lines[row]
                return name === "time" ? l.stamp : name === "status" ? l.tone : name === "text" ? l.text : undefined
            }
        }
    }
    SignalSpy { id: acts; signalName: "action" }

    function init() {
        bench.reset()
        mouseMove(tc, tc.width - 2, tc.height - 2)  // away from every page, so nothing is hovered
    }

    // A page over the contract's own model (what the controller writes).
    function page(mouse, rows) {
        bench.set("page_blocks", rows)
        var p = createTemporaryObject(pageC, tc.parent, { mouse_look: mouse, blocks: qv.page_blocks })
        p.height = p.implicitHeight
        acts.clear()
        acts.target = p
        return p
    }
    // A page over a list model the test changes in place.
    function livePage(mouse, rows, h) {
        var m = createTemporaryObject(modelC, tc.parent)
        for (var i = 0; i < rows.length; ++i) m.append(rows[i])
        var p = createTemporaryObject(pageC, tc.parent, { mouse_look: mouse, blocks: m })
        p.height = h || p.implicitHeight
        acts.clear()
        acts.target = p
        return { page: p, model: m }
    }
    function slots(p) {
        var out = []
        for (var i = 0; i < p.children.length; ++i)
            if (p.children[i].hasOwnProperty("kind")) out.push(p.children[i])
        out.sort(function(a, b) { return a.index - b.index })
        return out
    }
    function block(p, i) { return slots(p)[i].item }

    function test_dispatch_by_exact_kind_and_look() {
        var cases = [
            ["heading", "heading_block", "heading_block"],
            ["text", "text_block", "text_block"],
            ["spacer", "spacer_block", "spacer_block"],
            ["button-row", "button_row_block", "button_row_block"],
            ["hero", "hero_block", "hero_block"],
            ["image", "image_block", "image_block"],
            ["card", "card_gamepad", "card_mouse"],
            ["checkbox", "checkbox_gamepad", "checkbox_mouse"],
            ["form", "form_block", "form_block"],
            ["stat-cards", "stats_gamepad", "stats_mouse"],
            ["checklist", "checklist_gamepad", "checklist_mouse"],
            ["rich-log", "rich_log_gamepad", "rich_log_mouse"],
            ["Heading", "", ""],
            ["heading ", "", ""],
            ["unrendered", "", ""],
        ]
        var rows = cases.map(function(c, i) { return { kind: c[0], id: String(i), text: "t", height: 10 } })
        for (var look = 0; look < 2; ++look) {
            var p = page(look === 1, rows)
            var s = slots(p)
            compare(s.length, cases.length)
            for (var i = 0; i < cases.length; ++i) {
                var want = cases[i][1 + look]
                if (want === "") verify(s[i].item === null, cases[i][0] + " shows nothing")
                else compare(s[i].item.objectName, want, cases[i][0] + (look ? " mouse" : " gamepad"))
            }
        }
    }

    function test_an_unknown_kind_still_takes_spacing() {
        var rows = [{ kind: "text", id: "0", text: "a" }, { kind: "mystery", id: "1" }, { kind: "text", id: "2", text: "b" }]
        var looks = [[false, 40], [true, 24]]
        for (var l = 0; l < looks.length; ++l) {
            var p = page(looks[l][0], rows)
            waitForRendering(p)
            var s = slots(p)
            compare(s[1].height, 0)
            compare(s[2].y - (s[0].y + s[0].height), looks[l][1], "two spacings")
        }
        var empty = page(false, [])
        compare(empty.implicitHeight, 0)
    }

    function test_simple_blocks_sizes_in_both_looks() {
        // kind, extra fields, gamepad height, mouse height
        var cases = [
            ["hero", {}, 224, 172],
            ["hero", { height: 300 }, 300, 300],
            ["image", { detail: "art/missing.png" }, 180, 96],
            ["image", { detail: "x", height: 100 }, 100, 96],
            ["card", { text: "Title" }, 184, 62],
            ["checkbox", { text: "Label" }, 56, 44],
            ["spacer", { height: 40 }, 40, 40],
            ["button-row", { items: [{ text: "One" }] }, 48, 48],
            ["button-row", { items: [] }, 0, 0],
            ["form", { items: [{ key: "a", text: "A" }, { key: "b", text: "B" }] }, 140, 112],
            ["stat-cards", { items: [{ text: "Speed", value: "1" }] }, 96, 32],
            ["checklist", { items: [{ text: "a", tone: "ok" }, { text: "b", tone: "ok" }, { text: "c", tone: "ok" }] }, 152, 104],
            ["rich-log", { items: [] }, 120, 76],
        ]
        for (var i = 0; i < cases.length; ++i)
            for (var look = 0; look < 2; ++look) {
                var row = { kind: cases[i][0], id: "0" }
                for (var k in cases[i][1]) row[k] = cases[i][1][k]
                var p = page(look === 1, [row])
                compare(slots(p)[0].height, cases[i][2 + look], cases[i][0] + " " + JSON.stringify(cases[i][1]) + (look ? " mouse" : " gamepad"))
            }
    }

    function test_worked_coordinates() {
        // Checkbox: box centred at y 17 / 12, label from x 52 / 46 and 68 / 60 narrower.
        var looks = [[false, 17, 52, 68], [true, 12, 46, 60]]
        for (var l = 0; l < looks.length; ++l) {
            var p = page(looks[l][0], [{ kind: "checkbox", id: "0", text: "Label", focus_base: 0, focus_count: 1 }])
            var row = block(p, 0)
            compare(findChild(row, "checkbox_box").y, looks[l][1])
            compare(findChild(row, "checkbox_label").x, looks[l][2])
            compare(findChild(row, "checkbox_label").width, p.width - looks[l][3])
        }
        // Image: a 1180 x 280 picture on a 1088 wide page is as tall as its aspect asks (under
        // the gamepad cap) and capped at 160 in the mouse look; no frame while it shows.
        var pic = ":/Quorvex/assets/banner/hero.svg"
        var g = page(false, [{ kind: "image", id: "0", image: pic, detail: "x" }])
        tryCompare(block(g, 0), "height", Math.fround(280 * 1088 / 1180))
        compare(block(g, 0).border.width, 0)
        verify(!findChild(block(g, 0), "image_source_text").active)
        var m = page(true, [{ kind: "image", id: "0", image: pic }])
        tryCompare(block(m, 0), "height", 160)
        // Hero: a title brings the scrim (110 / 80) and sits 22 / 14 above the bottom at x 28 / 18.
        var hs = [[false, 110, 22, 28, 224], [true, 80, 14, 18, 172]]
        for (var h = 0; h < hs.length; ++h) {
            var hp = page(hs[h][0], [{ kind: "hero", id: "0", text: "Otter" }])
            var hero = block(hp, 0)
            var title = findChild(hero, "hero_title")
            compare(findChild(hero, "hero_scrim").height, hs[h][1])
            compare(title.y + title.height, hs[h][4] - hs[h][2])
            compare(title.x, hs[h][3])
            var plain = page(hs[h][0], [{ kind: "hero", id: "0" }])
            verify(!findChild(block(plain, 0), "hero_scrim").active)
        }
    }

    function test_focus_stops_follow_focus_base() {
        var rows = [
            { kind: "button-row", id: "0", focus_base: 0, focus_count: 3, items: [{ text: "a" }, { text: "b" }, { text: "c" }] },
            { kind: "checkbox", id: "1", focus_base: 3, focus_count: 1, text: "box" },
            { kind: "form", id: "2", focus_base: 4, focus_count: 2, items: [{ key: "k1", text: "one" }, { key: "k2", text: "two" }] },
            { kind: "card", id: "3", focus_base: 6, focus_count: 0, text: "never" },
        ]
        for (var look = 0; look < 2; ++look) {
            var p = page(look === 1, rows)
            var buttons = findChild(block(p, 0), "").children
            for (var f = 0; f < 8; ++f) {
                p.focused_stop = f
                var b = block(p, 0), box = block(p, 1), form = block(p, 2), card = block(p, 3)
                var strip = b.children[0]
                for (var i = 0; i < 3; ++i) compare(strip.children[i].focused, f === i, "button " + i + " at " + f)
                compare(box.focused, f === 3, "checkbox at " + f)
                compare(findChild(box, "checkbox_halo").active, f === 3, "the ring in both looks")
                var fr = []
                for (var k = 0; k < form.children.length; ++k)
                    if (form.children[k].objectName === "form_row") fr.push(form.children[k])
                fr.sort(function(x, y) { return x.index - y.index })
                compare(fr[0].border.width, f === 4 ? 2 : 1)
                compare(fr[1].border.width, f === 5 ? 2 : 1)
                compare(String(fr[1].border.color), f === 5 ? "#e8a33d" : "#23262d")
                compare(card.focused, false, "a card with no stops is never focused")
            }
        }
    }

    function test_blocks_report_their_id_and_number() {
        var rows = [
            { kind: "text", id: "0", text: "x" }, { kind: "text", id: "1", text: "x" }, { kind: "text", id: "2", text: "x" },
            { kind: "text", id: "3", text: "x" },
            { kind: "button-row", id: "4", focus_base: 0, focus_count: 2, items: [{ text: "First" }, { text: "Second" }] },
            { kind: "checkbox", id: "5", focus_base: 2, focus_count: 1, text: "Tick", value: 0 },
            // The first field's key looks like the checkbox's position: keys are no positions.
            { kind: "form", id: "6", focus_base: 3, focus_count: 2, items: [{ key: "5", text: "Name" }, { key: "fps", text: "FPS", value: "60" }] },
            { kind: "card", id: "7", text: "Card" },
        ]
        for (var look = 0; look < 2; ++look) {
            var p = page(look === 1, rows)
            waitForRendering(p)
            var strip = block(p, 4).children[0]
            mouseClick(strip.children[1])
            compare(acts.count, 1)
            compare(acts.signalArguments[0][0], "4")
            compare(acts.signalArguments[0][1], 1)
            var box = block(p, 5)
            mouseClick(box)
            mouseClick(box)
            compare(acts.count, 3)
            compare(acts.signalArguments[1][0], "5")
            compare(acts.signalArguments[2][1], 0)
            compare(box.checked, false, "the tick follows the row only")
            compare(findChild(box, "checkbox_box").checked, false)
            var form = block(p, 6), fields = []
            for (var k = 0; k < form.children.length; ++k)
                if (form.children[k].objectName === "form_row") fields[form.children[k].index] = form.children[k]
            mouseClick(fields[1])
            compare(acts.signalArguments[3][0], "6", "a field reports its form's position")
            compare(acts.signalArguments[3][1], 1)
            mouseClick(fields[0])
            compare(acts.signalArguments[4][0], "6")
            compare(acts.signalArguments[4][1], 0)
            mouseClick(block(p, 7))
            compare(acts.count, 5, "a card without stops reports nothing")
        }
    }

    function test_checkbox_and_form_show_the_row() {
        var values = [[1, true], [2, true], [-1, true], [0, false]]
        for (var i = 0; i < values.length; ++i) {
            var p = page(false, [{ kind: "checkbox", id: "0", text: "t", value: values[i][0], focus_base: 5, focus_count: 1 }])
            compare(block(p, 0).checked, values[i][1], "value " + values[i][0])
            compare(String(block(p, 0).color), values[i][1] ? "#2a1e0e" : "#0e1117")
        }
        var f = page(true, [{ kind: "form", id: "0", items: [{ key: "a", text: "A", value: "" }, { key: "b", text: "B", value: " " }] }])
        var shown = []
        var form = block(f, 0)
        for (var k = 0; k < form.children.length; ++k)
            if (form.children[k].objectName === "form_row") shown.push(findChild(form.children[k], "form_value"))
        shown.sort(function(x, y) { return x.parent.index - y.parent.index })
        compare(shown[0].text, "—")
        compare(String(shown[0].color), "#6c737f")
        compare(shown[1].text, " ")
        compare(String(shown[1].color), "#f2f3f5")
    }

    function logRows(n, from) {
        var out = []
        for (var i = 0; i < n; ++i) out.push({ stamp: "15:00", text: "line " + (from + i), tone: "" })
        return out
    }

    function test_rich_log_follows_then_holds_its_place() {
        var looks = [[false, 24], [true, 18]]
        for (var l = 0; l < looks.length; ++l) {
            var pitch = looks[l][1]
            var lines = createTemporaryObject(linesC, tc.parent, { lines: logRows(40, 0) })
            var live = livePage(looks[l][0], [{ kind: "rich-log", id: "0", focus_base: 0, focus_count: 1, line_count: 40,
                                                text: "Back to the newest line", detail: "New lines below",
                                                tail_requests: 0, items: lines }], 300)
            var b = block(live.page, 0)
            var follow = findChild(b, "rich_log_follow")
            var scroll = findChild(follow, "log_scroll")
            compare(scroll.contentY, 0, "the top first")
            tryVerify(function() { return follow.primed && scroll.contentY === scroll.contentHeight - scroll.height }, 500, "then the newest line")
            verify(follow.following)
            verify(!findChild(follow, "tail_pill").active)
            var newest = null
            for (var k = 0; k < scroll.contentItem.children.length; ++k) {
                var c = scroll.contentItem.children[k]
                if (c.objectName === "log_row" && c.row === 39) newest = c
            }
            compare(newest.text, "line 39")
            compare(newest.stamp, "15:00")
            // 4 px up still follows; more leaves the end and shows the jump caption.
            scroll.contentY -= 4
            verify(follow.following)
            scroll.contentY -= 20
            verify(!follow.following)
            var pill = findChild(follow, "tail_pill")
            verify(pill.active)
            compare(pill.item.text, "Back to the newest line")
            // A full log grows by 3 lines: the oldest leave the front, the content moves down by
            // three pitches so the lines on screen stay, and the pill says new lines arrived.
            var at = scroll.contentY
            lines.lines = logRows(40, 3)
            lines.dataChanged()
            live.model.setProperty(0, "line_count", 43)
            compare(scroll.contentY, at - 3 * pitch)
            compare(pill.item.text, "New lines below")
            // The focused block draws its border and the pill's focused look.
            live.page.focused_stop = 0
            compare(findChild(b, "rich_log_frame").border.width, 2)
            verify(pill.item.focused)
            // The controller's answer to the jump: the tail request counter moves the view.
            pill.item.clicked()
            compare(acts.count, 1)
            compare(acts.signalArguments[0][0], "0")
            compare(acts.signalArguments[0][1], 0)
            verify(!follow.following, "nothing moves before the controller answers")
            live.model.setProperty(0, "tail_requests", 1)
            compare(scroll.contentY, scroll.contentHeight - scroll.height)
            verify(follow.following)
            verify(!findChild(follow, "tail_pill").active)
        }
    }

    function test_pending_badges_pulse_in_step() {
        var pending = [{ text: "a", tone: "pending", value: "" }, { text: "b", tone: "ok", value: "" }]
        var live = livePage(false, [{ kind: "checklist", id: "0", items: pending },
                                    { kind: "checklist", id: "1", items: [{ text: "c", tone: "pending", value: "" }] }])
        var p = live.page
        compare(p.pulse_users, 2)
        function badge(bi, ri) {
            var rows = []
            var blk = block(p, bi)
            for (var k = 0; k < blk.children.length; ++k)
                if (blk.children[k].hasOwnProperty("pulse")) rows.push(blk.children[k])
            rows.sort(function(x, y) { return x.index - y.index })
            return rows[ri]
        }
        wait(120)
        var a = badge(0, 0), c = badge(1, 0), ok = badge(0, 1)
        compare(a.pulse, c.pulse, "one clock")
        verify(a.pulse >= 0.45 && a.pulse <= 0.80, "within 0.45..0.80: " + a.pulse)
        compare(findChild(a, "checklist_badge").opacity, a.pulse)
        compare(ok.pulse, 1)
        compare(findChild(ok, "checklist_badge").opacity, 1)
        var before = a.pulse
        tryVerify(function() { return Math.abs(badge(0, 0).pulse - before) > 0.001 }, 1000, "the badge fades")
        compare(badge(0, 0).pulse, badge(1, 0).pulse)
        live.model.get(0).items.setProperty(0, "tone", "ok")
        compare(p.pulse_users, 1)
        live.model.remove(1)
        compare(p.pulse_users, 0)
    }
}
