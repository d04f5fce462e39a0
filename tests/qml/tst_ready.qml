// The ready screens in both looks, hosted by their frames: which blocks exist per state, clicks
// and keys, the install gate, the focus drawn from the root's stops, and a few sizes and pixels.
import QtQuick
import QtTest
import Quorvex

TestCase {
    id: tc
    name: "Ready"
    width: 1280
    height: 800
    when: windowShown

    Component { id: rootC; Root {} }
    property var r

    // Positioners lay out at the next polish: wait until no item of the root waits for one.
    function polishing(item) {
        if (isPolishScheduled(item)) return true
        var c = item.children
        for (var i = 0; i < c.length; ++i)
            if (polishing(c[i])) return true
        return false
    }
    function settle() { tryVerify(function () { return !polishing(r) }, 3000, "layout settles") }

    function open(mouse, props) {
        // One root at a time: an older one would catch clicks and keys.
        if (r) { r.visible = false; r.destroy(); r = null }
        bench.reset()
        bench.set("mode", mouse)
        bench.set("screen_kind", "ready")
        bench.set("ready_title", "Ready to install")
        bench.set("ready_verify_label", "Verify the files before installing")
        bench.set("ready_verify_note", "Every chunk is checked against its checksum before unpacking.")
        bench.set("ready_close_steam_label", "Close Steam before installing")
        bench.set("ready_close_steam_note", "The shortcut is then written straight into Steam's files.")
        bench.set("ready_blocked_note", "The install cannot start yet.")
        for (var k in props) bench.set(k, props[k])
        r = createTemporaryObject(rootC, tc.parent, { width: mouse ? 1024 : 1280, height: mouse ? 640 : 800 })
        r.forceActiveFocus()
        settle()
        bench.calls()
        return screen()
    }
    // The shared column of the look in front.
    function screen() {
        if (qv.mode) return findChild(r, "slot_ready").item
        return findChild(r, "ready_column")
    }
    function part(name) {
        var l = findChild(screen(), name)
        verify(l !== null, name)
        return l.item !== undefined ? l.item : l
    }
    function exists(name) {
        var l = findChild(screen(), name)
        return l !== null && (l.item === undefined || l.item !== null)
    }
    // The test's grab crops by the item's own x and y, so grab the root and map the point.
    function px(item, x, y) {
        var p = item.mapToItem(r, x, y)
        return grabImage(r).pixel(p.x, p.y)
    }
    function same(got, want, why) { verify(Qt.colorEqual(got, want), (why || "") + ": " + got + " != " + want) }
    function focusLook(item, why) {
        compare(item.border.width, 2, why)
        same(item.border.color, "#F2B457", why)
    }
    function restLook(item, why) { compare(item.border.width === 2 && Qt.colorEqual(item.border.color, "#F2B457"), false, why) }
    function depots(n, on) {
        var a = []
        for (var i = 0; i < n; ++i) a.push({ label: "Installer " + i, on: on })
        return a
    }

    function test_blocks_per_state() {
        var names = ["contents", "runtime", "actions", "install", "skip", "depots", "changes", "steam", "trouble"]
        var cases = [
            { why: "defaults", set: {}, want: [] },
            { why: "contents and changes", set: { ready_contents: [{ label: "Base", size: "1 GB" }],
                                                  ready_changes: [{ label: "Shortcut", tone: "warn" }] },
              want: ["contents", "changes"] },
            { why: "runtime in place", set: { ready_runtime_shown: true, ready_runtime_check: "Check",
                                              ready_runtime_install: "Install" }, want: ["runtime"] },
            { why: "runtime missing, nothing to install", set: { ready_runtime_shown: true, ready_runtime_ok: false,
                                                                 ready_runtime_check: "Check" },
              want: ["runtime", "actions"] },
            { why: "runtime missing", set: { ready_runtime_shown: true, ready_runtime_ok: false, ready_runtime_install: "Install" },
              want: ["runtime", "actions", "install"] },
            { why: "native game", set: { ready_runtime_shown: false, ready_runtime_ok: false }, want: [] },
            { why: "skip shown", set: { ready_skip_shown: true }, want: ["skip"] },
            { why: "installers", set: { ready_depots: depots(2, true) }, want: ["depots"] },
            { why: "Steam running", set: { steam_running: true }, want: ["steam"] },
            { why: "Steam running, no Steam work", set: { steam_running: true, ready_steam_work: false }, want: [] },
            { why: "fix problem", set: { fix_trouble: "No game to fix" }, want: ["trouble"] },
            { why: "fix problem while Steam runs: the Steam card tells it",
              set: { fix_trouble: "No game to fix", steam_running: true }, want: ["steam"] },
        ]
        for (var look = 0; look < 2; ++look) {
            for (var i = 0; i < cases.length; ++i) {
                var c = cases[i]
                var s = open(look === 1, c.set)
                verify(s !== null, c.why)
                var got = names.filter(function (n) { return exists(n) })
                compare(got, c.want, (look ? "mouse: " : "gamepad: ") + c.why)
                verify(exists("verify"), c.why)
            }
        }
        open(false, { fix_trouble: "No game to fix" })
        compare(findChild(part("trouble"), "line").text, "No game to fix")
        open(true, { fix_trouble: "No game to fix", steam_running: true })
        compare(findChild(part("steam"), "note").text, "No game to fix", "the problem replaces the Steam note")
    }

    function test_lists_follow_their_models() {
        open(true, { ready_contents: [{ label: "Base", size: "1 GB" }, { label: "Voice", size: "" }] })
        var list = part("contents")
        compare(findChild(list, "row_1").label, "Voice")
        bench.set("ready_contents", [{ label: "Only", size: "2 GB" }])
        verify(findChild(list, "row_1") === null, "rows follow the model")
        compare(findChild(findChild(list, "row_0"), "size").text, "2 GB")
        bench.set("ready_contents", [])
        verify(!exists("contents"), "an empty model removes the list")
        bench.set("ready_depots", depots(1, true))
        verify(exists("depots"))
        bench.set("ready_depots", [])
        verify(!exists("depots"))
    }

    function test_size_line() {
        var cases = [
            { set: { media: [{ name: "Disk C:" }], medium: 0, ready_size_line: "7.4 GB" }, want: "Disk C: · 7.4 GB" },
            { set: { media: [{ name: "Disk C:" }], medium: 0, ready_size_line: "" }, want: "Disk C:" },
            { set: { ready_size_line: "7.4 GB" }, want: " · 7.4 GB" },
            { set: { media: [{ name: "A" }, { name: "B" }], medium: 2, ready_size_line: "1 GB" }, want: " · 1 GB" },
            { set: { media: [{ name: "A" }, { name: "B" }], medium: -1, ready_size_line: "" }, want: "" },
        ]
        for (var i = 0; i < cases.length; ++i) {
            open(i % 2 === 0, cases[i].set)
            compare(part("size_line").text, cases[i].want, "case " + i)
        }
        open(true, { media: [{ name: "A" }, { name: "B" }], medium: 0, ready_size_line: "1 GB" })
        bench.set("medium", 1)
        compare(part("size_line").text, "B · 1 GB")
        bench.set("media", [{ name: "A" }, { name: "Renamed" }])
        compare(part("size_line").text, "Renamed · 1 GB", "a rewritten row shows at once")
    }

    function test_depot_ticks() {
        for (var look = 0; look < 2; ++look) {
            open(look === 1, { ready_depots: depots(3, true) })
            var list = part("depots")
            var second = findChild(list, "depot_1")
            mouseClick(second, second.width - 10, second.height / 2)
            compare(bench.calls(), ["toggle_depot(1)"], "the empty space right of the label counts")
            same(second.color, "#2A1E0E", "the row waits for the controller")
            mouseClick(findChild(list, "depot_2"), 20, 10)
            compare(bench.calls(), ["toggle_depot(2)"])
            bench.set("ready_depots", [{ label: "Installer 0", on: true }, { label: "Installer 1", on: false },
                                       { label: "Installer 2", on: true }])
            second = findChild(list, "depot_1")
            same(second.color, "#0B0E12", "unticked fill")
            same(second.border.color, "#16191F", "unticked border")
            compare(findChild(second, "box").checked, false)
            same(findChild(list, "depot_0").border.color, "#E8A33D", "the first row is unaffected")
        }
    }

    function test_clicks_raise_their_callbacks() {
        open(true, { ready_runtime_shown: true, ready_runtime_ok: false, ready_runtime_check: "",
                     ready_runtime_install: "Install", ready_skip_shown: true, ready_skip_action: "" })
        var check = findChild(part("runtime"), "check_button")
        compare([check.width, check.height], [28, 32], "an empty label leaves a bare button")
        mouseClick(check)
        mouseClick(findChild(part("runtime"), "install_button"))
        var skip = part("skip")
        mouseClick(skip, 20, skip.height / 2)
        compare(bench.calls(), ["runtime_check", "runtime_install"], "the skip card reacts only on its button")
        mouseClick(findChild(skip, "button"))
        compare(bench.calls(), ["toggle_skip"])
        compare(qv.verify_first, false)
        mouseClick(part("verify"))
        compare(qv.verify_first, true)
        same(part("verify").color, "#2A1E0E")
        mouseClick(part("verify"))
        compare(qv.verify_first, false)
        compare(bench.calls(), [], "the flips call nothing")
    }

    function test_steam_card_and_install_gate() {
        for (var look = 0; look < 2; ++look) {
            open(look === 1, { steam_running: true, focus_index: 5 })
            var card = part("steam")
            compare(card.height, look ? 66 : 84)
            verify(r.restart_steam)
            same(card.color, "#2A1E0E")
            same(card.border.color, "#E8A33D")
            compare(card.border.width, 1)
            compare(findChild(card, "note").text, "The shortcut is then written straight into Steam's files.")
            verify(!r.install_blocked)
            mouseClick(card)
            compare(r.restart_steam, false)
            same(card.color, "#0B0E12")
            same(card.border.color, "#4A3517", "attention border")
            compare(findChild(card, "note").text, "The install cannot start yet.")
            same(findChild(card, "note").color, "#ECCC54")
            verify(r.install_blocked)
            compare(findChild(r, "primary_button").item, null, "a blocked install offers no primary button")
            bench.set("steam_running", false)
            verify(!exists("steam"))
            verify(!r.install_blocked)
            bench.set("steam_running", true)
            compare(part("steam").checked, false, "the choice outlives the card")
            mouseClick(part("steam"))
            verify(r.restart_steam)
            bench.set("fix_trouble", "No game to fix")
            verify(r.install_blocked)
            same(part("steam").border.color, "#4A3517")
            verify(part("steam").checked, "the tick still follows the choice")
        }
    }

    function test_keys_flip_the_options() {
        for (var look = 0; look < 2; ++look) {
            open(look === 1, { steam_running: true })
            keyClick(Qt.Key_Return)
            compare(qv.verify_first, true)
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Space)
            compare(r.restart_steam, false)
            same(part("steam").color, "#0B0E12")
        }
    }

    function test_focus_order_gamepad() {
        open(false, { steam_running: true, ready_depots: depots(2, true), ready_skip_shown: true,
                      ready_skip_action: "Keep", ready_runtime_shown: true, ready_runtime_ok: false,
                      ready_runtime_check: "Check", ready_runtime_install: "Install" })
        var runtime = part("runtime")
        var order = [part("verify"), part("steam"), findChild(part("depots"), "depot_0"),
                     findChild(part("depots"), "depot_1"), findChild(part("skip"), "button"),
                     findChild(runtime, "check_button"), findChild(runtime, "install_button")]
        compare(r.screen_stops, order.length)
        for (var i = 0; i < order.length; ++i) {
            compare(qv.focus_index, i)
            for (var j = 0; j < order.length; ++j) {
                if (i === j) focusLook(order[j], "stop " + i)
                else restLook(order[j], "stop " + i + " leaves " + j)
            }
            keyClick(Qt.Key_Tab)
        }
        compare(qv.focus_index, order.length, "the install is blocked, so the frame's back stop follows")
        for (j = 0; j < order.length; ++j) restLook(order[j], "frame stop")
        compare(findChild(part("skip"), "button").parent.border.width, 1, "the skip card itself never shows focus")
        bench.set("focus_index", 0)
        bench.set("asking", true)
        restLook(part("verify"), "a question in front takes the focus look away")
    }

    function test_mouse_geometry() {
        var s = open(true, {})
        var verify_row = part("verify")
        compare(verify_row.height, 66)
        compare(verify_row.width, s.width)
        compare(s.width, 1024 - 196 - 48)
        var pos = verify_row.mapToItem(s, 0, 0)
        compare(pos.y + 66, s.height, "the verification row sits at the bottom of a short page")
        var box = findChild(verify_row, "box")
        compare([box.x, box.y, box.width, box.radius], [16, 20, 26, 6])
        focusLook(verify_row, "stop 0")
        bench.set("focus_index", 3)
        compare(verify_row.border.width, 1)
        same(verify_row.border.color, "#16191F")
        same(px(verify_row, 30, 30), "#0B0E12", "inside the empty box")
        bench.set("verify_first", true)
        same(px(verify_row, 19, 33), "#E8A33D", "the filled box")
        same(verify_row.border.color, "#E8A33D")

        s = open(true, { ready_contents: [{ label: "A very long module name ".repeat(12), size: "11.9 GB" }],
                         ready_runtime_shown: true, ready_runtime_ok: false, ready_runtime_line: "Missing",
                         ready_runtime_check: "Check again", ready_runtime_install: "Install",
                         ready_skip_shown: true, ready_skip_line: "Kept", ready_skip_action: "Again",
                         ready_depots: depots(1, true), ready_depots_note: "Note" })
        var row = findChild(part("contents"), "row_0")
        compare(row.height, 26)
        var label = findChild(row, "label"), size = findChild(row, "size")
        verify(label.width < label.implicitWidth, "a long label is cut")
        compare(size.x + size.width, row.width, "the size stays at the right end")
        verify(label.x + label.width + 20 <= size.x)
        var card = part("runtime")
        compare(card.height, 52, "one line and the buttons")
        same(card.color, "#332B12")
        var install = findChild(card, "install_button"), check = findChild(card, "check_button")
        compare(install.mapToItem(card, 0, 0).y, 10)
        compare(check.mapToItem(card, 0, 0).x - (install.mapToItem(card, 0, 0).x + install.width), 8)
        compare(check.mapToItem(card, 0, 0).x + check.width, card.width - 10)
        compare(part("skip").height, 52)
        same(part("skip").color, "#0B0E12")
        bench.set("ready_skip_on", true)
        same(part("skip").color, "#12301F")
        same(part("skip").border.color, "#1E4A31")
        var depot = findChild(part("depots"), "depot_0")
        compare(depot.height, 34)
        compare([findChild(depot, "box").x, findChild(depot, "box").y], [12, 6])
        compare(findChild(depot, "label").x, 46)
        bench.set("ready_runtime_ok", true)
        compare(findChild(part("runtime"), "actions").item, null, "a runtime in place has no buttons")
        same(part("runtime").color, "#12301F")
        compare(findChild(part("runtime"), "mark").text, "✓")
    }

    function test_long_texts_grow_the_cards() {
        var long_text = "A line that goes on and on so that it has to wrap onto more lines. ".repeat(6)
        for (var look = 0; look < 2; ++look) {
            open(look === 1, { ready_runtime_shown: true, ready_runtime_ok: false, ready_runtime_line: long_text,
                               ready_runtime_check: "Check", ready_skip_shown: true, ready_skip_line: long_text,
                               ready_skip_action: "Keep", steam_running: true, ready_close_steam_note: long_text })
            var pad = look ? 10 : 14, button = look ? 32 : 40
            var runtime = part("runtime")
            verify(runtime.height > 2 * pad + button, "the runtime card grows")
            compare(findChild(runtime, "check_button").mapToItem(runtime, 0, 0).y, pad, "its buttons stay at the top")
            var skip = part("skip")
            verify(skip.height > 2 * pad + button, "the skip card grows")
            var b = findChild(skip, "button")
            compare(b.y, (skip.height - b.height) / 2, "its button stays centred")
            compare(part("steam").height, look ? 66 : 84, "the Steam card keeps its height")
        }
    }

    function test_gamepad_geometry_and_scroll() {
        var s = open(false, {})
        compare(s.x, 96)
        compare(s.width, 1280 - 192)
        var verify_row = part("verify")
        compare(verify_row.height, 84)
        compare(findChild(verify_row, "box").y, 29)
        var header = findChild(s, "header")
        compare(verify_row.mapToItem(s, 0, 0).y - (header.y + header.height), 32,
                "two gaps of 16 around the empty spacer")
        var scroll = findChild(r, "ready_scroll")
        compare(scroll.contentHeight, s.implicitHeight + 32)
        verify(scroll.contentHeight < scroll.height, "a short page does not scroll")
        bench.set("steam_running", true)
        settle()
        compare(scroll.contentHeight, s.implicitHeight + 32)
        compare(part("steam").mapToItem(s, 0, 0).y, verify_row.mapToItem(s, 0, 0).y + 84 + 16)

        s = open(false, { ready_contents: [{ label: "Base", size: "1 GB" }], ready_depots: depots(8, true),
                          ready_runtime_shown: true, ready_runtime_ok: false, ready_runtime_line: "Missing",
                          ready_runtime_check: "Check", steam_running: true })
        scroll = findChild(r, "ready_scroll")
        verify(scroll.contentHeight > scroll.height, "a long page scrolls")
        compare(findChild(part("contents"), "row_0").height, 34)
        compare(findChild(part("depots"), "depot_0").height, 44)
        compare(findChild(findChild(part("depots"), "depot_0"), "box").y, 11)
        compare(part("runtime").height, 68, "one line and the buttons")
        function shown(item, what) {
            var y = item.mapToItem(scroll.contentItem, 0, 0).y
            verify(y >= scroll.contentY + 16 - 0.5 && y + item.height <= scroll.contentY + scroll.height - 16 + 0.5,
                   what + " in view: " + y + " at " + scroll.contentY)
        }
        // The first stop lies below the fold: the page opens moved the least that shows it,
        // so Return never acts on a card out of sight.
        var verify_bottom = part("verify").mapToItem(scroll.contentItem, 0, part("verify").height).y
        verify(verify_bottom > scroll.height, "the verify card starts below the fold")
        shown(part("verify"), "the verify card on entry")
        // A key that moves the focus out of view scrolls the least that shows the stop.
        keyClick(Qt.Key_Tab)
        compare(qv.focus_index, 1)
        shown(part("steam"), "the Steam card")
        compare(scroll.contentY, scroll.contentHeight - scroll.height, "the card is last: scrolled to the end")
        keyClick(Qt.Key_Tab)
        shown(findChild(part("depots"), "depot_0"), "the first installer row")
        var at = scroll.contentY
        keyClick(Qt.Key_Tab)
        compare(scroll.contentY, at, "a stop already in view moves nothing")
        keyClick(Qt.Key_Backtab)
        keyClick(Qt.Key_Backtab)
        compare(qv.focus_index, 1)
        focusLook(part("steam"), "stop 1")
        var d0 = findChild(part("depots"), "depot_0")
        same(px(d0, 15, 22), "#E8A33D", "a ticked box")
        same(px(d0, 300, 22), "#2A1E0E", "a ticked row")
    }
}
