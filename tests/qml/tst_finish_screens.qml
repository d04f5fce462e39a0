// The finish screens in both looks: which elements exist for ok / warning / error results, 0 or
// 3 notes, 2, 4 or 5 links, with or without "more" and the wallet; that the element showing the
// focus at each stop is the one the wrapper's stop table names, in the same order in both
// looks; what clicks raise; the QR view by index; the spare layouts; places and colours.
import QtQuick
import QtTest
import Quorvex

TestCase {
    id: tc
    name: "FinishScreens"
    width: 1280
    height: 800
    when: windowShown

    Component { id: mouseC; FinishMouse { width: 1024; height: 640 } }
    Component { id: gamepadC; FinishGamepad { width: 1280; height: 800 } }
    Component { id: rootC; Root { width: 1280; height: 800 } }

    readonly property string pic: "qrc:/Quorvex/assets/glyphs/a.svg"

    function note(text, action, alt, weight, tone) {
        return { action: action, alt_action: alt, detail: "", text: text, tone: tone || "ok", target: "", weight: weight }
    }
    // The notes with their first stops numbered as the controller numbers them.
    function notes(n) {
        var all = [note("Shortcut in Steam", "", "", 1), note("Patch 1.2", "Open", "Why", 1, "warn"),
                   note("Kept files", "Show", "", 3, "error")]
        return all.slice(0, n)
    }
    function pills(n) { return [0, 0, 2, 3][n] }
    function links(n) {
        var out = []
        for (var i = 0; i < n; ++i)
            out.push({ code: pic, title: "L" + i, caption: "Link " + i, url: "https://example.org/" + i })
        return out
    }
    // Fills a finish screen as the controller does, with the stop count of its table.
    function fill(c) {
        bench.set("w", { mode_large: "Large", mode_mouse: "Mouse" })
        bench.set("finish_tone", c.tone || "ok")
        bench.set("finish_headline", "The game is installed")
        bench.set("finish_primary_title", "Finish")
        bench.set("finish_save_label", "Save the log")
        bench.set("finish_close_label", "Close the installer")
        bench.set("finish_status_badge", "done")
        bench.set("finish_notes", notes(c.notes))
        bench.set("finish_note_stops", pills(c.notes))
        bench.set("finish_links", links(c.links))
        bench.set("finish_tile_count", 4)
        bench.set("finish_more_label", c.more ? "More" : "")
        bench.set("finish_wallet_address", c.wallet ? "UQBvW8Z5" : "")
        bench.set("finish_wallet_heading", c.wallet ? "TON WALLET" : "")
        bench.set("finish_wallet_code", c.wallet ? pic : "")
        bench.set("finish_report_heading", c.tone === "error" ? "ERROR REPORT" : "")
        bench.set("finish_report_body", c.tone === "error" ? (c.report || "The disk ran out of room") : "")
        var tiles = c.mouse ? c.links : Math.min(c.links, 4)
        bench.set("finish_stops", 1 + pills(c.notes) + 1 + tiles + (c.more ? 1 : 0) + 1)
    }
    function make(c) {
        bench.reset()
        bench.set("mode", c.mouse)
        bench.set("screen_kind", "finish")
        fill(c)
        var s = createTemporaryObject(c.mouse ? mouseC : gamepadC, tc.parent)
        verify(s)
        waitForRendering(s)
        return s
    }
    function all(item, name, out) {
        out = out || []
        if (item.objectName === name) out.push(item)
        for (var i = 0; i < item.children.length; ++i) all(item.children[i], name, out)
        return out
    }
    function loaded(item, name) {
        return all(item, name).filter(function (l) { return l.item }).map(function (l) { return l.item })
    }
    // Every element that shows the focus, named as the stop table names what it runs.
    function focusedOwners(s) {
        var out = []
        var primary = findChild(s, "primary_button") || findChild(s, "primary_card")
        if (primary.focused) out.push("primary")
        var rows = all(s, "note_alt")
        for (var r = 0; r < rows.length; ++r) if (rows[r].item && rows[r].item.focused) out.push("note-alt:" + r)
        rows = all(s, "note_main")
        for (r = 0; r < rows.length; ++r) if (rows[r].item && rows[r].item.focused) out.push("note-main:" + r)
        if (findChild(s, "save_log_pill").focused) out.push("save-log")
        var tiles = all(s, "link_qr").concat(all(s, "tile_cell"))
        for (var i = 0; i < tiles.length; ++i) {
            var t = tiles[i].objectName === "tile_cell" ? (tiles[i].children[0].item || null) : tiles[i]
            if (t && t.focused) out.push("qr:" + i)
        }
        var more = loaded(s, "more_pill")
        if (more.length && more[0].focused) out.push("more")
        var close = findChild(s, "close_button") || findChild(s, "close_pill")
        if (close.focused) out.push("close")
        return out
    }
    function same(item, x, y, want, why) {
        var top = item
        while (top.parent && top.parent !== tc.parent) top = top.parent
        var p = item.mapToItem(top, x, y)
        var got = grabImage(top).pixel(p.x, p.y)
        verify(Qt.colorEqual(got, want), (why || "") + " at " + x + "," + y + ": " + got + " != " + want)
    }
    function at(item) { return item.mapToItem(null, 0, 0) }

    function test_elements_by_result_and_counts() {
        var cases = [
            { tone: "ok", notes: 0, links: 2, more: false, wallet: false },
            { tone: "warn", notes: 3, links: 4, more: true, wallet: true },
            { tone: "error", notes: 3, links: 5, more: false, wallet: true },
        ]
        for (var k = 0; k < cases.length; ++k)
            for (var m = 0; m < 2; ++m) {
                var c = Object.assign({ mouse: m === 1 }, cases[k])
                var s = make(c)
                var why = JSON.stringify(c)
                var body = findChild(s, c.mouse ? "finish_mouse_body" : "finish_gamepad_body")
                verify(body, why)
                compare(all(body, "note_dot").length, c.notes, "note rows " + why)
                var tiles = all(body, c.mouse ? "link_qr" : "link_tile").length
                compare(tiles, c.mouse ? c.links : Math.min(c.links, 4), "tiles " + why)
                compare(loaded(body, "more_pill").length, c.more ? 1 : 0, "more " + why)
                compare(loaded(body, "wallet_block").length, c.wallet ? 1 : 0, "wallet " + why)
                compare(loaded(body, "report_panel").length, c.tone === "error" ? 1 : 0, "report " + why)
                compare(findChild(body, "result_tone_mark").tone, c.tone === "error" ? "error" : "ok", why)
                verify(loaded(body, "mode_switch").length === 1, "mode chip " + why)
                if (!c.mouse) {
                    var badge = findChild(body, "status_badge_text")
                    verify(Qt.colorEqual(badge.color, { ok: "#4BDE87", warn: "#ECCC54", error: "#F2604C" }[c.tone]), why)
                    compare(findChild(body, "status_dot").tone, c.tone, why)
                } else {
                    compare(all(body, "step_row").length, 3, "default steps " + why)
                }
                compare(findChild(s, "finish_spare").item, null, "the spare layout never loads " + why)
            }
    }

    // Every stop of the count the controller published shows exactly the element the stop
    // table names, in table order, in both looks; past the count and with the QR view open
    // nothing does. Five links: the gamepad look draws four and gives the fifth no stop.
    function test_stops_drive_the_highlight() {
        var cases = [
            { notes: 0, links: 0, more: false, wallet: false },
            { notes: 3, links: 2, more: false, wallet: true },
            { notes: 2, links: 4, more: true, wallet: false },
            { notes: 3, links: 5, more: true, wallet: true },
        ]
        for (var k = 0; k < cases.length; ++k)
            for (var m = 0; m < 2; ++m) {
                var c = Object.assign({ mouse: m === 1 }, cases[k])
                var s = make(c)
                var why = JSON.stringify(c)
                var seen = []
                for (var f = 0; f < qv.finish_stops; ++f) {
                    bench.set("focus_index", f)
                    var owners = focusedOwners(s)
                    compare(owners.length, 1, "stop " + f + " " + why + " " + owners)
                    compare(owners[0], s.stop_owner(f), "stop " + f + " " + why)
                    seen.push(owners[0].split(":")[0])
                }
                compare(seen[0], "primary", why)
                compare(seen[seen.length - 1], "close", why)
                compare(seen.indexOf("save-log"), 1 + pills(c.notes), why)
                compare(seen.filter(function (o) { return o === "qr" }).length, c.mouse ? c.links : Math.min(c.links, 4), why)
                bench.set("focus_index", qv.finish_stops)
                compare(focusedOwners(s), [], "past the last stop " + why)
                bench.set("focus_index", 0)
                bench.set("finish_qr_open", true)
                compare(focusedOwners(s), [], "QR view open " + why)
                if (!c.mouse) compare(findChild(s, "primary_halo").item, null, "no ring under the QR view")
            }
    }

    function test_clicks_raise_their_actions() {
        for (var m = 0; m < 2; ++m) {
            var mouse = m === 1
            var s = make({ mouse: mouse, notes: 3, links: 4, more: true, wallet: true })
            bench.set("focus_index", 5)
            bench.calls()
            mouseClick(findChild(s, mouse ? "primary_button" : "primary_card"))
            mouseClick(findChild(s, mouse ? "close_button" : "close_pill"))
            mouseClick(findChild(s, "save_log_pill"))
            mouseClick(loaded(s, "more_pill")[0])
            var mains = loaded(s, "note_main")
            mouseClick(mains[mains.length - 1])
            mouseClick(loaded(s, "note_alt")[0])
            var tiles = all(s, mouse ? "link_qr" : "link_tile")
            mouseClick(tiles[2])
            var want = ["finish_action(primary,0)", "finish_action(close,0)", "finish_action(save-log,0)",
                        "finish_action(more,0)", "finish_action(note-main,2)", "finish_action(note-alt,1)",
                        "finish_action(qr,2)"]
            if (mouse) {
                mouseClick(all(s, "link_card")[3])
                want.push("finish_action(open,3)")
            } else {
                mouseClick(findChild(s, "footer_button"))
                want.push("finish_action(primary,0)")
            }
            compare(bench.calls(), want, mouse ? "mouse" : "gamepad")
            // The mode chip switches the look and raises no finish action.
            mouseClick(loaded(s, "mode_switch")[0])
            compare(bench.calls(), ["mode_changed(" + (mouse ? "true" : "false") + ")"])
            compare(qv.mode, !mouse)
            compare(qv.focus_index, 0)
        }
    }

    function test_qr_view_by_index() {
        for (var m = 0; m < 2; ++m) {
            var mouse = m === 1
            var s = make({ mouse: mouse, notes: 0, links: 2, more: false, wallet: true })
            compare(findChild(s, "finish_overlay").item, null, "closed at first")
            bench.set("finish_qr_hint", "Point a phone at it")
            bench.set("finish_qr_close_label", "Close")
            bench.set("finish_qr_index", -1)
            bench.set("finish_qr_open", true)
            var o = findChild(s, "finish_overlay").item
            verify(o)
            compare(findChild(o, "qr_title_text").text, "TON WALLET")
            compare(findChild(o, "qr_detail_text").text, "UQBvW8Z5")
            compare(findChild(o, "qr_hint_text").text, "Point a phone at it")
            verify(findChild(o, "qr_code_image").source.toString() !== "")
            compare(findChild(o, "qr_code_image").smooth, false, "the code is drawn without smoothing")
            bench.set("finish_qr_index", 1)
            compare(findChild(o, "qr_title_text").text, "Link 1")
            compare(findChild(o, "qr_detail_text").text, "https://example.org/1")
            bench.set("finish_qr_index", 2)
            compare(findChild(o, "qr_title_text").text, "", "past the rows")
            compare(findChild(o, "qr_detail_text").text, "")
            compare(findChild(o, "qr_code_image").source.toString(), "")
            compare(findChild(o, "qr_hint_text").text, "Point a phone at it")
            // The plate and the close button at their places for this look's size.
            var plate = findChild(o, "qr_plate"), close = findChild(o, "qr_close_button")
            compare(plate.width, mouse ? 380 : 520)
            compare(at(plate).y, ((mouse ? 640 : 800) - plate.height) / 2)
            compare(at(close).y, 24)
            compare(at(close).x + close.width, (mouse ? 1024 : 1280) - 24)
            same(plate, 10, 10, "#F2F3F5", "plate")
            bench.calls()
            mouseClick(close)
            mouseClick(o, 5, o.height - 5)
            compare(bench.calls(), ["finish_action(qr-close,0)"], "only the close button closes")
            bench.set("finish_qr_open", false)
            compare(findChild(s, "finish_overlay").item, null)
        }
    }

    function test_mouse_places_at_1024x640() {
        var s = make({ mouse: true, notes: 3, links: 4, more: false, wallet: true })
        var bar = findChild(s, "title_bar"), side = findChild(s, "step_sidebar"), main = findChild(s, "main_area")
        compare([bar.width, bar.height], [1024, 40])
        compare([at(side).y, side.width, side.height], [40, 196, 600])
        compare([at(main).x, main.width], [196, 828])
        var heading = findChild(s, "heading_row")
        compare([at(heading).x, heading.width], [196 + 22, 784])
        compare(findChild(s, "headline_text").width, 742)
        var column = findChild(s, "content_column"), panel = findChild(s, "side_panel")
        compare([column.width, panel.width], [520, 250])
        compare(at(panel).x - (at(column).x + column.width), 14)
        compare(findChild(s, "primary_button").height, 56)
        // Steps 0, 29, 58 down the list; the last one amber and 9 across.
        var rows = all(s, "step_row")
        compare(rows.map(function (r) { return r.y }), [0, 29, 58])
        compare(findChild(rows[2], "step_dot").width, 9)
        same(findChild(rows[2], "step_dot"), 4, 4, "#E8A33D", "current step")
        same(findChild(rows[0], "step_dot"), 3, 3, "#4BDE87", "done step")
        // Close 8 from the right edge, the mode chip 10 left of it; the primary button amber.
        var close = findChild(s, "close_button")
        compare(at(close).x + 26, 1024 - 8)
        var chip = loaded(s, "mode_switch")[0]
        compare(at(chip).x + chip.width, at(close).x - 10)
        compare([at(chip).y, chip.height, chip.width], [7, 26, findChild(chip, "mode_text").implicitWidth + 40])
        same(findChild(s, "primary_button"), 6, 28, "#E8A33D", "primary")
        // The tiles: 49 wide, four to a row, their cards 53 down.
        var tiles = all(s, "link_tile")
        compare(tiles.map(function (t) { return t.x }), [0, 59, 118, 177])
        compare(findChild(tiles[0], "link_card").y, 53)
        // The log path at the bottom of the panel.
        var log = findChild(s, "log_group")
        compare(log.y + log.height, panel.height - 12)
    }

    // However much the side panel holds, its blocks follow one another without overlapping, and
    // scrolled to its end the panel shows the last of them whole.
    function test_side_panel_blocks_never_overlap_and_all_can_be_reached() {
        var long_report = "Unpacking stopped: the disk ran out of room while writing data/textures/pack_07.bin; "
                          + "12.4 GB more are needed on /run/media/deck/SD512. Free some room or choose another "
                          + "folder, then start the install again. The log has every step up to here."
        var cases = [
            { mouse: false, tone: "ok", notes: 3, links: 4, more: false, wallet: true, fits: true },
            { mouse: false, tone: "error", notes: 0, links: 4, more: false, wallet: true },
            { mouse: false, tone: "error", notes: 0, links: 5, more: true, wallet: true, report: long_report },
            { mouse: true, tone: "ok", notes: 3, links: 12, more: false, wallet: true },
            { mouse: true, tone: "error", notes: 0, links: 4, more: false, wallet: true, report: long_report },
            { mouse: true, tone: "error", notes: 0, links: 12, more: false, wallet: true, report: long_report },
        ]
        var names = ["support_group", "tile_grid", "link_grid", "more_pill", "report_panel", "wallet_block",
                     "mascot_panel", "log_group"]
        for (var k = 0; k < cases.length; ++k) {
            var c = cases[k]
            var s = make(c)
            var why = JSON.stringify(c).substring(0, 90)
            var panel = findChild(s, "side_panel"), view = findChild(panel, "side_scroll") || panel
            var content = view.contentItem || view
            var blocks = []
            for (var n = 0; n < names.length; ++n) {
                var b = findChild(panel, names[n])
                if (!b || (b.hasOwnProperty("active") && !b.active) || b.height <= 0) continue
                var top = b.mapToItem(content, 0, 0).y
                blocks.push({ name: names[n], top: top, bottom: top + b.height })
            }
            blocks.sort(function (a, b) { return a.top - b.top })
            verify(blocks.length >= 3, why)
            for (var i = 1; i < blocks.length; ++i)
                verify(blocks[i].top >= blocks[i - 1].bottom, why + ": " + blocks[i].name + " at " + blocks[i].top
                       + " over " + blocks[i - 1].name + " ending " + blocks[i - 1].bottom)
            if (c.wallet) verify(blocks.some(function (b) { return b.name === "wallet_block" }), why + ": the wallet is there")
            var last = blocks[blocks.length - 1]
            if (view !== panel) view.contentY = Math.max(0, view.contentHeight - view.height)
            var scrolled = view !== panel ? view.contentY : 0
            verify(last.bottom - scrolled <= view.height, why + ": " + last.name + " ends at " + last.bottom
                   + ", view " + scrolled + " + " + view.height)
            verify(view.height <= panel.height, why)
            if (c.fits) compare(view.contentHeight, view.height, why + ": the tiles give way, nothing scrolls")
        }
    }

    function test_gamepad_places_at_1280x800() {
        var s = make({ mouse: false, notes: 3, links: 4, more: true, wallet: false })
        compare(findChild(s, "title_bar").height, 56)
        var column = findChild(s, "content_column"), panel = findChild(s, "side_panel")
        compare([at(column).x, at(column).y, column.width, column.height], [40, 76, 784, 648])
        compare([at(panel).x, at(panel).y, panel.width, panel.height], [848, 76, 392, 648])
        var footer = findChild(s, "footer_bar")
        compare([at(footer).y, footer.height], [724, 76])
        compare(at(findChild(s, "footer_rule")).y, 761.5)
        var close = findChild(s, "close_pill"), button = findChild(s, "footer_button")
        compare([at(close).x, at(close).y, close.height], [24, 736, 52])
        compare([at(button).y, at(button).x + button.width], [736, 1256])
        fuzzyCompare(at(findChild(s, "status_line_text")).x, 120.96, 0.001)
        var group = findChild(s, "status_group")
        compare(at(group).x + group.width, 1256)
        var chip = loaded(s, "mode_switch")[0]
        compare([at(chip).y, chip.height, chip.width], [12, 32, findChild(chip, "mode_text").implicitWidth + 48])
        compare(at(chip).x + chip.width, at(group).x - 20)
        // Tiles two by two: columns at 0 and 179, rows 194 high 14 apart.
        var cells = all(s, "tile_cell")
        compare(cells.map(function (c) { return [c.x, c.y] }), [[0, 0], [179, 0], [0, 208], [179, 208]])
        compare(cells[0].height, 194)
        // The primary card's ring stands 5 outside it; the card's glyph and texts at 28 and 102.
        var card = findChild(s, "primary_card")
        compare(card.height, 104)
        var halo = findChild(s, "primary_halo")
        compare([halo.x, halo.y, halo.item.width, halo.item.height], [-5, -5, 794, 114])
        compare(findChild(s, "card_glyph").x, 28)
        compare(findChild(s, "primary_texts").x, 28 + 52 + 22)
        same(card, 60, 3, "#2A1E0E", "card fill")
        same(card, 60, 0, "#E8A33D", "card border")
        same(button, 6, 26, "#E8A33D", "footer button")
        // Without glyphs the texts start at 28 and the footer button narrows by 38.
        var wide = button.width
        bench.set("show_glyphs", false)
        compare(findChild(s, "primary_texts").x, 28)
        compare(button.width, wide - 38)
        compare(findChild(s, "save_log_pill").show_glyph, false)
    }

    // Each wrapper's spare layout is the other look's body at the wrapper's size set; loading it
    // here shows that it builds and carries that set's sizes.
    function test_spare_layouts_build() {
        var s = make({ mouse: true, notes: 3, links: 2, more: false, wallet: true })
        var spare = findChild(s, "finish_spare")
        spare.active = true
        verify(spare.item)
        compare(spare.item.objectName, "finish_gamepad_body")
        compare(findChild(spare.item, "primary_card").height, 56)
        compare(findChild(spare.item, "side_panel").width, 250)
        spare.active = false
        s = make({ mouse: false, notes: 3, links: 2, more: false, wallet: true })
        spare = findChild(s, "finish_spare")
        spare.active = true
        verify(spare.item)
        compare(spare.item.objectName, "finish_mouse_body")
        compare(findChild(spare.item, "primary_button").height, 104)
        compare(findChild(spare.item, "side_panel").width, 392)
        spare.active = false
    }

    // Through the window's own keys: Tab moves the highlight over the wrapper's stops, Return
    // asks the controller for the focused stop, Escape closes the QR view without an action.
    function test_keys_move_the_highlight_in_the_window() {
        for (var m = 0; m < 2; ++m) {
            var mouse = m === 1
            bench.reset()
            bench.set("mode", mouse)
            bench.set("screen_kind", "finish")
            fill({ mouse: mouse, notes: 3, links: 2, more: false, wallet: true })
            var r = createTemporaryObject(rootC, tc.parent)
            r.forceActiveFocus()
            var s = findChild(r, mouse ? "finish_mouse" : "finish_gamepad")
            verify(s)
            bench.calls()
            for (var f = 1; f < qv.finish_stops; ++f) {
                keyClick(Qt.Key_Tab)
                compare(qv.focus_index, f)
                compare(focusedOwners(s), [s.stop_owner(f)], "stop " + f)
            }
            keyClick(Qt.Key_Tab)
            compare(qv.focus_index, 0, "wraps to the primary action")
            keyClick(Qt.Key_Backtab)
            keyClick(Qt.Key_Return)
            compare(bench.calls(), ["finish_action(activate," + (qv.finish_stops - 1) + ")"])
            bench.set("finish_qr_open", true)
            compare(focusedOwners(s), [])
            keyClick(Qt.Key_Escape)
            compare(qv.finish_qr_open, false)
            compare(qv.focus_index, 0)
            compare(bench.calls(), [], "Escape raises no action")
            compare(focusedOwners(s), ["primary"])
        }
    }
}
