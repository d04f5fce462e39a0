// The focus through the real root in both looks: every stop a key lands on draws its ring, the
// ring stands out from the control's rest look and from the page around it, and a key that
// moves the focus scrolls the lists and pages around the stop until it shows whole.
import QtQuick
import QtTest
import Quorvex

TestCase {
    id: tc
    name: "Focus"
    width: 1280
    height: 800
    when: windowShown

    Component { id: rootC; Root {} }
    property var r
    // The window's own colour behind the root, as the program's window draws it.
    Rectangle { id: page; parent: tc.parent; anchors.fill: parent; color: "#08090C"; z: -1 }

    // Positioners lay out at the next polish: wait until no item of the root waits for one.
    function polishing(item) {
        if (isPolishScheduled(item)) return true
        var c = item.children
        for (var i = 0; i < c.length; ++i)
            if (polishing(c[i])) return true
        return false
    }
    function settle() { tryVerify(function () { return !polishing(r) }, 3000, "layout settles") }

    function rows(n, make) { var a = []; for (var i = 0; i < n; ++i) a.push(make(i)); return a }
    function choiceRow(i) {
        return { id: "r" + i, title: "Row " + i, description: "What row " + i + " brings", size: i + " GB",
                 group: "GROUP", mode: "any", locked: false, group_start: i === 0, recommended: false, checked: i % 3 === 0 }
    }
    function medium(i) {
        return { kind: "built-in drive", root: "/mnt/d" + i, free: (10 * i + 5) + ".0 GB", name: "Disk " + i,
                 folder: "/mnt/d" + i + "/Games/Otter", problem: "", remaining: i + ".5 GB", removable: false, usable: true }
    }
    function note(i) {
        return { action: "Open", alt_action: "", detail: "", text: "Note " + i, tone: "ok", target: "", weight: 1 + i }
    }
    function depot(i) { return { label: "Installer " + i, on: true } }
    function folder(i) { return { name: "folder" + i, path: "/p0/folder" + i } }
    function box(i) { return { kind: "checkbox", id: String(i), text: "Box " + i, focus_base: i, focus_count: 1 } }

    readonly property var screens: ({
        components: { screen_kind: "components", components_title: "What to install", component_rows: rows(16, choiceRow) },
        settings: { screen_kind: "settings", settings_title: "Settings", settings_rows: rows(16, choiceRow) },
        ready: { screen_kind: "ready", ready_title: "Ready to install", ready_verify_label: "Verify the files",
                 ready_verify_note: "Every chunk is checked.", ready_close_steam_label: "Close Steam",
                 ready_contents: rows(6, function (i) { return { label: "Part " + i, size: "1 GB" } }),
                 ready_depots: rows(8, depot), steam_running: true },
        // The runtime is missing: the install cannot start and the frame shows no install button.
        ready_blocked: { screen_kind: "ready", ready_title: "Ready to install", ready_verify_label: "Verify the files",
                         ready_runtime_shown: true, ready_runtime_ok: false, ready_runtime_line: "Missing",
                         ready_runtime_check: "Check" },
        destination: { screen_kind: "destination", dest_title: "Where to install", dest_change_label: "Change",
                       media: rows(3, medium), medium: 1, media_expanded: true },
        browser: { screen_kind: "destination", browse_places: [{ label: "p0", path: "/p0" }],
                   browse_folders: rows(30, folder), browse_at: "/p0", browse_destination: "/p0/Otter",
                   browse_crumbs: [{ label: "/", path: "/" }, { label: "p0", path: "/p0" }],
                   browse_title: "Choose a folder", browse_here_label: "Install here", browse_up_label: "Up",
                   browse_cancel_label: "Cancel", browse_new_folder_label: "New folder", browsing: true },
        finish: { screen_kind: "finish", finish_headline: "The game is installed", finish_primary_title: "Finish",
                  finish_save_label: "Save the log", finish_close_label: "Close the installer",
                  finish_notes: rows(8, note), finish_note_stops: 8, finish_tile_count: 4, finish_stops: 11 },
        blocks: { screen_kind: "blocks", page_blocks: rows(20, box), page_focus_count: 20 },
        language: { screen_kind: "language", at: 0 },
        sheet: { starting: true, start_ru_label: "Русский", start_en_label: "English", start_cta: "Start" },
        choice: { screen_kind: "ready", choosing: true, choice_title: "What to run the game on",
                  choice_options: rows(20, function (i) { return "GE-Proton9-" + i }), choice_cancel: "Cancel" },
        question: { screen_kind: "ready", asking: true, ask_title: "The folder is not empty", ask_safe_id: "keep",
                    ask_actions: [{ id: "keep", label: "Keep", detail: "", tone: "safe" },
                                  { id: "look", label: "Show it", detail: "", tone: "" },
                                  { id: "clean", label: "Clean it", detail: "Deletes what is there", tone: "danger" }] },
        error: { screen_kind: "install", showing_error: true, error_title: "Out of room", error_retry_label: "Retry" },
    })

    function open(mouse, name, extra) {
        // One root at a time: an older one would catch keys.
        if (r) { r.visible = false; r.destroy(); r = null }
        bench.reset()
        bench.set("mode", mouse)
        bench.set("at", 2)
        bench.set("w", { action_next: "Next", action_back: "Back", action_continue: "Continue", action_quit: "Quit",
                         action_install: "Install", action_verify_install: "Verify and install", action_exit: "Exit" })
        var props = screens[name]
        for (var k in props) bench.set(k, props[k])
        for (var e in extra) bench.set(e, extra[e])
        r = createTemporaryObject(rootC, page, { width: mouse ? 1024 : 1280, height: mouse ? 640 : 800 })
        r.forceActiveFocus()
        settle()
        return r
    }

    // The rings on screen: drawn, and not under a hidden layer.
    function rings(item, out) {
        if (!item.visible) return out
        // A code tile names its ring for its own tests.
        if ((item.objectName === "focus_ring" || item.objectName === "tile_ring") && item.width > 0) out.push(item)
        var c = item.children
        for (var i = 0; i < c.length; ++i) rings(c[i], out)
        return out
    }
    function theRing(why) {
        var all = rings(r, [])
        compare(all.length, 1, why + ": one ring on screen")
        return all[0]
    }
    // The control the ring goes round, in root coordinates (the ring keeps 5 outside it).
    function controlRect(ring) {
        var p = ring.mapToItem(r, 5, 5)
        return { x: p.x, y: p.y, w: ring.width - 10, h: ring.height - 10 }
    }
    function inside(a, x, y, w, h) {
        return a.x >= x - 0.5 && a.y >= y - 0.5 && a.x + a.w <= x + w + 0.5 && a.y + a.h <= y + h + 0.5
    }
    // The control and the ring's line (1 inside the glow's edge): whole inside the window and
    // inside every clipping item around it.
    function shownWhole(ring, why) {
        var p0 = ring.mapToItem(r, 1, 1)
        var a = { x: p0.x, y: p0.y, w: ring.width - 2, h: ring.height - 2 }
        verify(inside(a, 0, 0, r.width, r.height), why + ": inside the window " + JSON.stringify(a))
        var e = controlRect(ring)
        for (var p = ring.parent; p && p !== r; p = p.parent) {
            // Where a scroll area fades its edges, the stop keeps clear of them unless the
            // content ends there.
            if (p.focus_margin > 0 && p.contentY !== undefined) {
                var v = p.mapToItem(r, 0, 0), m = p.focus_margin
                verify(p.contentY <= 0.5 || e.y >= v.y + m - 0.5, why + ": clear of " + p.objectName + "'s top edge")
                verify(p.contentY >= p.contentHeight - p.height - 0.5 || e.y + e.h <= v.y + p.height - m + 0.5,
                       why + ": clear of " + p.objectName + "'s bottom edge")
            }
            if (!p.clip) continue
            var c = p.mapToItem(r, 0, 0)
            verify(inside(a, c.x, c.y, p.width, p.height),
                   why + ": inside " + (p.objectName || "a clip") + " " + JSON.stringify(a) + " in " + c.x + "," + c.y + " " + p.width + "x" + p.height)
        }
    }

    function test_every_stop_draws_its_ring_in_view() {
        var names = ["components", "settings", "ready", "ready_blocked", "destination", "browser", "finish", "blocks",
                     "language", "sheet", "choice", "question", "error"]
        for (var look = 0; look < 2; ++look) {
            for (var i = 0; i < names.length; ++i) {
                var mouse = look === 1
                open(mouse, names[i])
                var n = r.focus_count
                verify(n > 0, names[i])
                for (var f = 0; f < n; ++f) {
                    var why = (mouse ? "mouse " : "gamepad ") + names[i] + " stop " + f + " of " + n
                    compare(qv.focus_index, f, why)
                    shownWhole(theRing(why), why)
                    keyClick(Qt.Key_Tab)
                }
                compare(qv.focus_index, 0, "Tab wraps")
                shownWhole(theRing(names[i] + " back at the first stop"), names[i] + " back at the first stop")
            }
        }
    }

    // The QR overlay: Return closes it from any stop, so its Close button wears the one ring.
    function test_qr_close_wears_the_ring() {
        var pic = "qrc:/Quorvex/assets/glyphs/a.svg"
        for (var look = 0; look < 2; ++look) {
            var mouse = look === 1
            var why = (mouse ? "mouse" : "gamepad") + " QR overlay"
            open(mouse, "finish", { finish_qr_open: true, finish_qr_index: -1, finish_qr_close_label: "Close",
                                    finish_wallet_heading: "TON WALLET", finish_wallet_address: "UQBvW8Z5",
                                    finish_wallet_code: pic })
            var ring = theRing(why)
            shownWhole(ring, why)
            var close = findChild(r, "qr_close_button")
            var p = close.mapToItem(r, 0, 0)
            var a = controlRect(ring)
            verify(Math.abs(a.x - p.x) < 0.5 && Math.abs(a.y - p.y) < 0.5 && Math.abs(a.w - close.width) < 0.5
                   && Math.abs(a.h - close.height) < 0.5, why + ": the ring goes round Close")
            bench.calls()
            keyClick(Qt.Key_Return)
            compare(bench.calls(), ["finish_action(activate,0)"], why + ": Return acts on it")
        }
    }

    // A failed run: the side panel holds more than it shows and its wallet takes no stop. When a
    // key brings the panel's last stop into view, the blocks under it come along, so the wallet
    // and its copy button show whole without a pointer; the stop itself stays whole too.
    function test_side_panel_last_stop_brings_the_wallet() {
        var pic = "qrc:/Quorvex/assets/glyphs/a.svg"
        function link(i) { return { code: pic, title: "L" + i, label: "Link " + i, url: "https://example.org/" + i } }
        var report = "The unpack stopped: the disk ran out of room while writing data/textures/pack_07.bin; "
                     + "12.4 GB more are needed on /run/media/deck/SD512. Free some room or choose another "
                     + "folder, then start the install again."
        var cases = [
            { why: "gamepad, four tiles", mouse: false, links: 4, more: false, last: 5 },
            { why: "gamepad, four tiles and more", mouse: false, links: 6, more: true, last: 6 },
            { why: "gamepad, with the mascot's line", mouse: false, links: 4, more: false, last: 5, mascot: "Otter waits" },
            { why: "mouse, twelve tiles", mouse: true, links: 12, more: false, last: 13 },
        ]
        for (var i = 0; i < cases.length; ++i) {
            var c = cases[i]
            var tiles = c.mouse ? c.links : Math.min(c.links, 4)
            open(c.mouse, "finish", {
                finish_tone: "error", finish_headline: "The install did not finish", finish_subtitle: report,
                finish_report_heading: "ERROR REPORT", finish_report_body: report, finish_notes: [],
                finish_note_stops: 0, finish_links: rows(c.links, link), finish_more_label: c.more ? "More" : "",
                finish_support_heading: "SUPPORT THE BUILD",
                finish_support_body: "The build is free. If it was useful, its author can be supported.",
                finish_wallet_heading: "TON WALLET", finish_wallet_address: "UQBvW8Z5", finish_wallet_code: pic,
                finish_wallet_copy: "Copy the address", finish_mascot_line: c.mascot || "",
                finish_stops: 1 + 1 + tiles + (c.more ? 1 : 0) + 1 })
            var view = findChild(r, "side_scroll")
            verify(view.contentHeight > view.height, c.why + ": the panel holds more than it shows")
            while (qv.focus_index !== c.last) keyClick(Qt.Key_Tab)
            settle()
            shownWhole(theRing(c.why), c.why)
            var shown = ["wallet_block", "wallet_copy"].concat(c.mascot ? ["mascot_panel"] : [])
            for (var k = 0; k < shown.length; ++k) {
                var b = findChild(view, shown[k])
                var top = b.mapToItem(view, 0, 0).y
                verify(top >= -0.5 && top + b.height <= view.height + 0.5,
                       c.why + ": " + shown[k] + " at " + top + "-" + (top + b.height) + " in a view of " + view.height)
            }
        }
    }

    // A failed run with a long report: every part of the side panel, the support texts above the
    // tiles and the report and log under the wallet, comes into view as the keys walk the stops,
    // forth and back.
    function test_side_panel_shows_all_it_holds_by_keys() {
        var pic = "qrc:/Quorvex/assets/glyphs/a.svg"
        function link(i) { return { code: pic, title: "L" + i, label: "Link " + i, url: "https://example.org/" + i } }
        var report = "The unpack stopped: the disk ran out of room while writing data/textures/pack_07.bin; "
                     + "12.4 GB more are needed on /run/media/deck/SD512. Free some room or choose another "
                     + "folder, then start the install again."
        var cases = [
            { why: "mouse, four tiles", mouse: true, links: 4, more: false },
            { why: "mouse, twelve tiles", mouse: true, links: 12, more: false },
            { why: "mouse, twelve tiles, a longer report", mouse: true, links: 12, more: false, long: 3 },
            { why: "gamepad, four tiles", mouse: false, links: 4, more: false },
            { why: "gamepad, four tiles and more, the mascot's line", mouse: false, links: 6, more: true, mascot: "Otter waits" },
            { why: "gamepad, a longer report", mouse: false, links: 4, more: false, long: 3, mascot: "Otter waits" },
        ]
        for (var i = 0; i < cases.length; ++i) {
            var c = cases[i]
            var tiles = c.mouse ? c.links : Math.min(c.links, 4)
            var body = report
            for (var n = 1; n < (c.long || 1); ++n) body += " " + report
            open(c.mouse, "finish", {
                finish_tone: "error", finish_headline: "The install did not finish", finish_subtitle: report,
                finish_report_heading: "ERROR REPORT", finish_report_body: body, finish_notes: [],
                finish_note_stops: 0, finish_links: rows(c.links, link), finish_more_label: c.more ? "More" : "",
                finish_support_heading: "SUPPORT THE BUILD",
                finish_support_body: "The build is free. If it was useful, its author can be supported.",
                finish_wallet_heading: "TON WALLET", finish_wallet_address: "UQBvW8Z5", finish_wallet_code: pic,
                finish_wallet_copy: "Copy the address", finish_mascot_line: c.mascot || "",
                finish_log_label: "Install log", finish_log_path: "/tmp/quorvex/otter-qt-on-duty-2026-12-27-0140.log",
                finish_stops: 1 + 1 + tiles + (c.more ? 1 : 0) + 1 })
            var view = findChild(r, "side_scroll")
            verify(view.contentHeight > view.height, c.why + ": the panel holds more than it shows")
            // The parts of the content that have been in view, as [top, bottom] spans.
            var seen = []
            function look() { settle(); seen.push([view.contentY, view.contentY + view.height]) }
            look()
            for (var dir = 0; dir < 2; ++dir) {
                for (var k = 0; k < r.focus_count + 1; ++k) {
                    keyClick(dir === 0 ? Qt.Key_Tab : Qt.Key_Backtab)
                    look()
                }
            }
            // What the panel holds: from its support texts to the lowest of its blocks.
            var blocks = ["support_group", "wallet_block", "report_panel", "log_group", "mascot_panel", "more_pill"]
            var top = 1e9, bottom = 0
            for (var b = 0; b < blocks.length; ++b) {
                var it = findChild(view, blocks[b])
                if (!it || !it.visible || it.height <= 0) continue
                var y = it.mapToItem(view.contentItem, 0, 0).y
                top = Math.min(top, y)
                bottom = Math.max(bottom, y + it.height)
            }
            verify(bottom > view.height, c.why + ": the blocks reach below the view")
            seen.sort(function (a, b) { return a[0] - b[0] })
            var reach = top
            for (var s = 0; s < seen.length; ++s) {
                verify(seen[s][0] <= reach + 0.5, c.why + ": " + reach + " to " + seen[s][0] + " never shows; seen "
                       + JSON.stringify(seen))
                reach = Math.max(reach, seen[s][1])
            }
            verify(reach >= bottom - 0.5, c.why + ": the blocks end at " + bottom + ", the keys show them to " + reach)
        }
    }

    // A page opens at its top where its first stop shows there; one whose first stop lies
    // below the fold opens moved the least that shows it.
    function test_pages_open_at_the_top() {
        var cases = [
            { mouse: true, name: "components", scroll: "page_scroll", top: true },
            { mouse: false, name: "blocks", scroll: "page_host_scroll", top: true },
            { mouse: true, name: "blocks", scroll: "page_scroll", top: true },
            { mouse: false, name: "ready", scroll: "ready_scroll", top: false },
            { mouse: true, name: "ready", scroll: "page_scroll", top: false },
        ]
        for (var i = 0; i < cases.length; ++i) {
            var c = cases[i]
            open(c.mouse, c.name)
            var scroll = findChild(r, c.scroll)
            if (c.top) compare(scroll.contentY, 0, c.name + " " + c.scroll + " opens at the top")
            else verify(scroll.contentY > 0, c.scroll + " opens moved to its first stop")
            shownWhole(theRing(c.name + " first stop on entry"), c.name + " first stop on entry")
            for (var k = 0; k < 12; ++k) keyClick(Qt.Key_Tab)
            while (qv.focus_index !== 0) keyClick(Qt.Key_Tab)
            shownWhole(theRing(c.name + " first stop again"), c.name + " first stop again")
        }
    }

    // The ready screen reached by keys, as the controller shows it (the screen first, then the
    // focus at its first stop, then its rows): the stop Return acts on is in view with its ring
    // before any key is pressed there, whichever road led to it.
    function test_ready_entered_by_keys_shows_the_stop_return_acts_on() {
        var roads = [
            { why: "Next under a long list", from: "components", extra: { component_rows: rows(18, choiceRow) } },
            { why: "Next past the medium", from: "destination", extra: { media_expanded: false } },
        ]
        for (var look = 0; look < 2; ++look) {
            for (var i = 0; i < roads.length; ++i) {
                var mouse = look === 1
                var why = (mouse ? "mouse " : "gamepad ") + roads[i].why
                open(mouse, roads[i].from, roads[i].extra)
                // Down the list (or past the medium) by keys, onto the footer's Next.
                while (qv.focus_index !== r.screen_stops + r.primary_stop) keyClick(Qt.Key_Tab)
                settle()
                bench.calls()
                keyClick(Qt.Key_Return)
                compare(bench.calls(), ["next_screen"], why + ": Return on Next")
                bench.set("screen_kind", "ready")
                bench.set("at", 3)
                bench.set("focus_index", 0)
                settle()
                var props = screens.ready
                for (var k in props) if (k !== "screen_kind") bench.set(k, props[k])
                bench.set("ready_contents", rows(18, function (n) { return { label: "Part " + n, size: "1 GB" } }))
                settle()
                wait(50)
                settle()
                shownWhole(theRing(why + ", on entry"), why + ", on entry")
                var before = qv.verify_first
                keyClick(Qt.Key_Return)
                compare(qv.verify_first, !before, why + ": Return acts on the stop in view")
            }
        }
    }

    // A first stop that lies whole in view at the page's top, inside the band where the bottom
    // edge fades: nothing needs to move, so the page opens at its top, the stop and its ring
    // inside the view.
    function test_first_stop_in_the_bottom_band_opens_without_moving() {
        var looks = [{ mouse: true, scroll: "page_scroll" }, { mouse: false, scroll: "page_host_scroll" }]
        for (var l = 0; l < looks.length; ++l) {
            var c = looks[l]
            var why = c.mouse ? "mouse" : "gamepad"
            function page(gap) {
                return [{ kind: "heading", id: "0", text: "A page" }, { kind: "spacer", id: "1", height: gap },
                        { kind: "checkbox", id: "2", text: "Box", focus_base: 0, focus_count: 1 },
                        { kind: "spacer", id: "3", height: 400 }, { kind: "text", id: "4", text: "More below" }]
            }
            open(c.mouse, "blocks", { page_blocks: page(8), page_focus_count: 1 })
            var scroll = findChild(r, c.scroll)
            var ring = theRing(why)
            var at = ring.mapToItem(scroll.contentItem, 0, 0)
            // Down to where the ring's line ends 2 above the view's bottom edge.
            var gap = 8 + (scroll.height - 3 - (at.y + ring.height))
            verify(gap > 8, why + ": room to move the stop down")
            open(c.mouse, "blocks", { page_blocks: page(gap), page_focus_count: 1 })
            scroll = findChild(r, c.scroll)
            ring = theRing(why + " in the band")
            at = ring.mapToItem(scroll.contentItem, 0, 0)
            verify(at.y + ring.height > scroll.height - scroll.focus_margin, why + ": the stop lies in the band")
            compare(scroll.contentY, 0, why + ": the page opens at its top")
            var v = ring.mapToItem(scroll, 0, 0)
            verify(v.y >= 0 && v.y + ring.height - 1 <= scroll.height + 0.5, why + ": the ring inside the view")
        }
    }

    // The look switched on the ready screen after the keys moved down it: the other look's page
    // opens with the first stop, which Return acts on, ringed in view.
    function test_mode_switch_on_ready_shows_the_stop_return_acts_on() {
        for (var look = 0; look < 2; ++look) {
            var mouse = look === 1
            var why = (mouse ? "mouse" : "gamepad") + " to the other look"
            open(mouse, "ready", { ready_contents: rows(18, function (n) { return { label: "Part " + n, size: "1 GB" } }) })
            for (var k = 0; k < 4; ++k) keyClick(Qt.Key_Tab)
            bench.set("mode", !mouse)
            bench.set("focus_index", 0)
            r.width = mouse ? 1280 : 1024
            r.height = mouse ? 800 : 640
            settle()
            wait(50)
            settle()
            shownWhole(theRing(why), why)
        }
    }

    // Tab round a long list back to the first stop: the page shows its top again, the title
    // with it, as it did when it opened.
    function test_tab_round_shows_the_title_again() {
        var cases = [
            { mouse: true, name: "components" },
            { mouse: false, name: "components" },
        ]
        for (var i = 0; i < cases.length; ++i) {
            var c = cases[i]
            var why = (c.mouse ? "mouse " : "gamepad ") + c.name
            open(c.mouse, c.name, { component_rows: rows(18, choiceRow) })
            var title = findChild(r, "heading_text")
            verify(title, why + ": a title")
            var top = title.mapToItem(r, 0, 0).y
            do keyClick(Qt.Key_Tab); while (qv.focus_index !== 0)
            settle()
            shownWhole(theRing(why + " first stop again"), why + " first stop again")
            compare(title.mapToItem(r, 0, 0).y, top, why + ": the title where it was when the page opened")
        }
    }

    // A tick far down the list: the controller publishes the rows again, the list shows them
    // anew, and the focused row stays where it was on screen with its ring, for the second
    // Return too.
    function test_tick_keeps_the_focused_row_in_view() {
        function optional(ticked) {
            return function (i) {
                var row = choiceRow(i)
                row.group_start = false
                row.checked = ticked.indexOf(i) >= 0
                return row
            }
        }
        var names = ["components", "settings"]
        for (var look = 0; look < 2; ++look) {
            for (var s = 0; s < names.length; ++s) {
                var mouse = look === 1
                var field = names[s] === "components" ? "component_rows" : "settings_rows"
                var pick = names[s] === "components" ? "component_pick" : "setting_pick"
                var extra = {}
                extra[field] = rows(18, optional([]))
                open(mouse, names[s], extra)
                while (qv.focus_index !== 16) keyClick(Qt.Key_Tab)
                settle()
                var why = (mouse ? "mouse " : "gamepad ") + names[s] + " row 16"
                var ring = theRing(why)
                shownWhole(ring, why)
                var place = ring.mapToItem(r, 0, 0)
                bench.calls()
                var ticks = [[16], []]
                for (var t = 0; t < ticks.length; ++t) {
                    keyClick(Qt.Key_Return)
                    compare(bench.calls(), [pick + "(r16)"], why + ": Return picks the focused row")
                    bench.set(field, rows(18, optional(ticks[t])))
                    settle()
                    wait(20)
                    settle()
                    var w = why + (t === 0 ? " ticked" : " unticked")
                    ring = theRing(w)
                    shownWhole(ring, w)
                    var now = ring.mapToItem(r, 0, 0)
                    compare(now.y, place.y, w + ": the row keeps its place on screen")
                }
            }
        }
    }

    // A content page whose first stop lies below the fold: before Return can act on a stop it
    // shows whole with the one ring, on entry and after every Tab, in both looks.
    function test_content_page_shows_the_stop_return_acts_on() {
        var log = []
        for (var i = 0; i < 9; ++i) log.push({ time: "15:02:0" + i, text: "Line " + i, tone: i % 2 ? "ok" : "" })
        var blocks = [
            { kind: "heading", id: "0", text: "Every block" },
            { kind: "text", id: "1", text: "One of each kind of block below. Nothing installs: this page is for looking at." },
            { kind: "hero", id: "2" },
            { kind: "image", id: "3", detail: "art/screenshot.png" },
            { kind: "stat-cards", id: "4", items: [{ key: "speed", text: "Speed", value: "112 MB/s" },
                                                   { key: "eta", text: "Remaining", value: "2:14" },
                                                   { key: "size", text: "Size", value: "7.4 GB", tone: "ok" },
                                                   { key: "unknown", text: "Checks", value: "-" }] },
            { kind: "checklist", id: "5", items: [{ text: "Enough space", tone: "ok" }, { text: "Steam is closed", tone: "warn" },
                                                  { text: "Proton 11 missing", tone: "error" },
                                                  { text: "Checking the prefix", tone: "pending" }] },
            { kind: "card", id: "6", text: "Internal storage", detail: "512 GB · 400 free", extra_text: "hard-drive" },
            { kind: "card", id: "7", text: "Memory card", detail: "exFAT · 92 GB free", extra_text: "sd-card" },
            { kind: "checkbox", id: "8", text: "Create a Steam shortcut", value: 1, focus_base: 0, focus_count: 1 },
            { kind: "rich-log", id: "9", text: "To the newest line", detail: "New lines below", items: log, line_count: 9,
              focus_base: 1, focus_count: 1 },
            { kind: "spacer", id: "10", height: 8 },
            { kind: "button-row", id: "11", items: [{ text: "First button" }, { text: "Second" }], focus_base: 2, focus_count: 2 },
        ]
        for (var look = 0; look < 2; ++look) {
            var mouse = look === 1
            open(mouse, "blocks", { page_blocks: blocks, page_focus_count: 4 })
            var n = r.focus_count
            for (var f = 0; f <= n; ++f) {
                settle()
                var why = (mouse ? "mouse" : "gamepad") + " content page stop " + (f % n) + (f === 0 ? " on entry" : "")
                compare(qv.focus_index, f % n, why)
                shownWhole(theRing(why), why)
                keyClick(Qt.Key_Tab)
            }
        }
    }

    function lum(c) {
        function lin(v) { return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
        return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b)
    }
    function contrast(a, b) {
        var la = lum(a), lb = lum(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }

    // The ring against the same pixels with nothing focused, and against the page just outside
    // it; the controls with a chosen look are probed while chosen, so the two read apart.
    function test_ring_contrast() {
        var cases = [
            { why: "start sheet Start", mouse: false, name: "sheet", stop: 2 },
            { why: "start sheet chosen language", mouse: true, name: "sheet", stop: 0, set: { lang: "ru" } },
            { why: "mouse Next", mouse: true, name: "components", stop: 16 },
            { why: "gamepad Next", mouse: false, name: "components", stop: 16 },
            { why: "mouse Continue", mouse: true, name: "language", stop: 2 },
            { why: "gamepad Install", mouse: false, name: "ready", stop: 10 },
            { why: "mouse Install", mouse: true, name: "ready", stop: 10 },
            { why: "finish Finish, mouse", mouse: true, name: "finish", stop: 0 },
            { why: "finish Finish, gamepad", mouse: false, name: "finish", stop: 0 },
            { why: "chosen row", mouse: true, name: "components", stop: 0 },
            { why: "chosen row, gamepad", mouse: false, name: "components", stop: 3 },
            { why: "chosen medium", mouse: true, name: "destination", stop: 1 },
            { why: "chosen medium, gamepad", mouse: false, name: "destination", stop: 1 },
            { why: "chosen language tile", mouse: false, name: "language", stop: 0, set: { lang: "ru" } },
            { why: "mouse Back", mouse: true, name: "components", stop: 17 },
            { why: "mouse close", mouse: true, name: "components", stop: 18 },
            { why: "gamepad Back", mouse: false, name: "components", stop: 17 },
            { why: "gamepad Exit", mouse: false, name: "components", stop: 18 },
            { why: "safe answer", mouse: false, name: "question", stop: 0 },
            { why: "safe answer, mouse", mouse: true, name: "question", stop: 0 },
            { why: "error retry", mouse: true, name: "error", stop: 0 },
            { why: "choice row", mouse: false, name: "choice", stop: 2 },
            { why: "folder row", mouse: false, name: "browser", stop: 3 },
            { why: "folder row, mouse", mouse: true, name: "browser", stop: 3 },
            { why: "note pill", mouse: false, name: "finish", stop: 2 },
            { why: "ready verify card", mouse: true, name: "ready", stop: 0 },
        ]
        for (var i = 0; i < cases.length; ++i) {
            var c = cases[i]
            open(c.mouse, c.name, c.set)
            // Onto the stop by keys, so a page that scrolls brings it into view.
            bench.set("focus_index", c.stop)
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Backtab)
            compare(qv.focus_index, c.stop, c.why)
            settle()
            var a = controlRect(theRing(c.why))
            // The middle of the top edge: 3 above the control is on the ring, 7 above is the page.
            var x = Math.round(a.x + a.w / 2), y = Math.round(a.y)
            waitForRendering(r)
            var on = grabImage(r)
            bench.set("focus_index", -1)
            waitForRendering(r)
            var off = grabImage(r)
            var ring = on.pixel(x, y - 3)
            verify(contrast(ring, off.pixel(x, y - 3)) >= 3,
                   c.why + ": ring " + ring + " against the rest look " + off.pixel(x, y - 3))
            verify(contrast(ring, on.pixel(x, y - 7)) >= 3,
                   c.why + ": ring " + ring + " against the page " + on.pixel(x, y - 7))
            // And the same on the left side, where lists clip their rows.
            var lx = Math.round(a.x), ly = Math.round(a.y + a.h / 2)
            verify(contrast(on.pixel(lx - 3, ly), off.pixel(lx - 3, ly)) >= 3, c.why + ": left side of the ring")
        }
    }
}
