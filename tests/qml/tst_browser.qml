// The folder browser in both looks, inside the window root: the keys walk the places, folders,
// Up and choose and act on them, the focused one is drawn (and only one), the new-folder field
// takes the keys while typed into, Cancel and Escape close, a refusal blocks the choose button,
// a crumb asks for its own folder; with the panel's places and colours.
import QtQuick
import QtTest
import Quorvex
import "qrc:/Quorvex/widgets/ChipRow.js" as Chips

TestCase {
    id: tc
    name: "Browser"
    width: 1280
    height: 800
    when: windowShown

    Component { id: rootC; Root { width: 1280; height: 800 } }
    property var r

    function folders(n) {
        var out = []
        for (var i = 0; i < n; ++i) out.push({ name: "Folder " + i, refusal: i === 1 ? "read-only" : "" })
        return out
    }
    function open(mouse, places, nfolders) {
        bench.reset()
        bench.set("mode", mouse)
        bench.set("screen_kind", "destination")
        var p = []
        for (var i = 0; i < places; ++i) p.push({ title: "Place " + i, detail: i + "0 GB", path: "/p" + i })
        bench.set("browse_places", p)
        bench.set("browse_folders", folders(nfolders))
        bench.set("browse_at", "/p0")
        bench.set("browse_crumbs", [{ label: "/", path: "/" }, { label: "p0", path: "/p0" }])
        bench.set("browse_destination", "/p0/Otter")
        bench.set("browse_title", "Choose a folder")
        bench.set("browse_here_label", "Install here")
        bench.set("browse_up_label", "Up")
        bench.set("browse_cancel_label", "Cancel")
        bench.set("browse_new_folder_label", "New folder")
        bench.set("browse_new_folder_name", "Games")
        bench.set("browse_folders_caption", "FOLDERS · " + nfolders)
        bench.set("browsing", true)
        bench.set("focus_index", 0)
        r = createTemporaryObject(rootC, tc.parent, mouse ? { width: 1024, height: 640 } : {})
        r.forceActiveFocus()
        waitForRendering(r)
        return panel()
    }
    function panel() {
        var l = findChild(r, qv.mode ? "layer_browser_mouse" : "layer_browser_gamepad")
        return l.item ? findChild(l.item, "browser_panel") : null
    }
    function rowsOf(container, prop) {
        var out = []
        var walk = function (it) {
            for (var k = 0; k < it.children.length; ++k) {
                var c = it.children[k]
                if (c.hasOwnProperty(prop) && c.hasOwnProperty("focused")) out.push(c)
                else walk(c)
            }
        }
        walk(container)
        return out
    }
    // Names of everything in the panel that shows the keys' focus.
    function focusedNames(p) {
        var out = []
        var places = rowsOf(p, "detail")
        for (var i = 0; i < places.length; ++i) if (places[i].focused) out.push("place" + i)
        var fs = rowsOf(p, "note")
        for (i = 0; i < fs.length; ++i) if (fs[i].focused) out.push("folder" + i)
        if (findChild(p, "up_button").focused) out.push("up")
        if (findChild(p, "choose_button").focused) out.push("choose")
        return out
    }
    function same(item, x, y, want, why) {
        var p = item.mapToItem(r, x, y)
        var got = grabImage(r).pixel(p.x, p.y)
        verify(Qt.colorEqual(got, want), (why || "") + " at " + x + "," + y + ": " + got + " != " + want)
    }

    function test_keys_walk_and_act_in_both_looks() {
        var looks = [false, true]
        for (var l = 0; l < looks.length; ++l) {
            var p = open(looks[l], 2, 3)
            var names = ["place0", "place1", "folder0", "folder1", "folder2", "up", "choose"]
            for (var f = 0; f < names.length; ++f) {
                compare(qv.focus_index, f)
                compare(focusedNames(p), [names[f]], "look " + l + " stop " + f)
                keyClick(Qt.Key_Tab)
            }
            compare(qv.focus_index, 0, "the stops wrap")
            bench.calls()
            var acts = [[0, "browse_place(0)"], [3, "browse_enter(1)"], [5, "browse_up"], [6, "browse_choose"]]
            for (var a = 0; a < acts.length; ++a) {
                bench.set("focus_index", acts[a][0])
                keyClick(Qt.Key_Return)
                compare(bench.calls(), [acts[a][1]], "look " + l)
            }
            bench.set("focus_index", 7)
            compare(focusedNames(p), [], "a stale stop draws nothing")
            keyClick(Qt.Key_Escape)
            compare(qv.browsing, false)
            compare(qv.focus_index, 0)
            compare(bench.calls(), [], "the destination behind gets nothing")
        }
    }

    function test_clicks_and_refusal() {
        var looks = [false, true]
        for (var l = 0; l < looks.length; ++l) {
            var p = open(looks[l], 1, 2)
            mouseClick(rowsOf(p, "detail")[0])
            mouseClick(rowsOf(p, "note")[1])
            mouseClick(findChild(p, "up_button"))
            mouseClick(findChild(p, "choose_button"))
            compare(bench.calls(), ["browse_place(0)", "browse_enter(1)", "browse_up", "browse_choose"],
                    "a refused folder row is entered too")
            bench.set("browse_refusal", "no write permission")
            var choose = findChild(p, "choose_button")
            compare(choose.text, "no write permission")
            mouseClick(choose)
            compare(bench.calls(), [], "a refused folder cannot be chosen")
            var line = findChild(p, looks[l] ? "destination_path" : "destination_line")
            verify(Qt.colorEqual(line.color, "#ECCC54"))
            bench.set("browse_refusal", "")
            compare(choose.text, "Install here")
            mouseClick(findChild(p, "cancel_button"))
            compare(qv.browsing, false)
            compare(bench.calls(), [], "Cancel raises nothing")
        }
    }

    // A click on a crumb asks for that crumb's folder, the one shown included; the last is marked.
    function test_a_crumb_click_asks_for_its_folder() {
        var p = open(true, 1, 2)
        bench.set("browse_crumbs", [{ label: "/", path: "/" }, { label: "home", path: "/home" },
                                    { label: "deck", path: "/home/deck" }])
        waitForRendering(r)
        var bar = findChild(p, "crumb_bar")
        var pieces = []
        for (var k = 0; k < bar.children.length; ++k)
            if (bar.children[k].hasOwnProperty("index_in_bar")) pieces.push(bar.children[k])
        compare(pieces.length, 3)
        bench.calls()
        var order = [1, 0, 2]
        for (var i = 0; i < order.length; ++i) {
            var piece = pieces[order[i]]
            compare(piece.label, ["/", "home", "deck"][order[i]])
            compare(piece.current, order[i] === 2)
            mouseClick(findChild(piece, "crumb_pill"))
            compare(bench.calls(), ["browse_crumb(" + order[i] + ")"], "crumb " + order[i])
        }
        // The separator before the third crumb is no part of the pill.
        var sep = pieces[2].children[0]
        compare(sep.text, "/")
        mouseClick(sep)
        compare(bench.calls(), [], "the separator opens nothing")
    }

    function test_new_folder_field_takes_the_keys() {
        var p = open(true, 1, 2)
        var input = findChild(p, "new_folder_input")
        compare(input.text, "Games")
        bench.set("browse_new_folder_name", "Spiele")
        compare(input.text, "Spiele", "followed until the user types")
        // Names go to the controller as typed: it trims, takes the last piece and refuses the bad ones.
        var names = ["Otter", "  a/b  ", "", "..", "x\\y"]
        for (var i = 0; i < names.length; ++i) {
            mouseClick(input)
            verify(input.activeFocus, "the field holds the keys")
            verify(Qt.colorEqual(findChild(p, "new_folder_field").border.color, "#E8A33D"))
            input.selectAll()
            keyClick(Qt.Key_Delete)
            for (var k = 0; k < names[i].length; ++k) keyClick(names[i][k])
            keyClick(Qt.Key_Return)
            compare(bench.calls(), ["browse_make_folder(" + names[i] + ")"], "Return makes the folder")
        }
        bench.set("browse_new_folder_name", "Games")
        compare(input.text, "x\\y", "the user's text stays")
        mouseClick(findChild(p, "new_folder_button"))
        compare(bench.calls(), ["browse_make_folder(x\\y)"])
        // Space is typed, not an activation; the stops draw nothing while the field has the keys.
        mouseClick(input)
        keyClick(Qt.Key_Space)
        compare(input.text, "x\\y ")
        bench.set("focus_index", 0)
        compare(focusedNames(p), [])
        compare(bench.calls(), [])
        // Tab hands the keys back to the stops.
        keyClick(Qt.Key_Tab)
        verify(!input.activeFocus)
        compare(qv.focus_index, 1)
        compare(focusedNames(p), ["folder0"])
        // Escape in the field still closes the browser and gives the keys back to the root.
        mouseClick(input)
        keyClick(Qt.Key_Escape)
        compare(qv.browsing, false)
        verify(r.activeFocus)
        compare(bench.calls(), [])
    }

    function test_mouse_panel_geometry() {
        var p = open(true, 3, 3)
        compare(p.x, 20)
        compare(p.y, 20)
        compare(p.width, 984)
        compare(p.height, 600)
        var places = rowsOf(p, "detail")
        var at = places[1].mapToItem(findChild(p, "places_panel"), 0, 0)
        compare(at.x, 8)
        compare(at.y, 58)
        compare(places[0].width, 204)
        verify(findChild(places[0], "current_bar").visible, "the place shown is marked")
        verify(!findChild(places[1], "current_bar").visible)
        var fs = rowsOf(p, "note")
        var f2 = fs[2].mapToItem(findChild(p, "folder_panel"), 0, 0)
        compare(f2.x, 6)
        compare(f2.y, 76)
        compare(fs[1].opacity, 0.72)
        compare(findChild(p, "folder_panel").x, 234)
        // Cancel at the left edge; Up and choose together at the right, choose last.
        var cancel = findChild(p, "cancel_button"), up = findChild(p, "up_button"), choose = findChild(p, "choose_button")
        compare(cancel.x, 0)
        compare(choose.x + choose.width, 984)
        compare(up.x + up.width + 10, choose.x)
        compare(choose.height, 38)
        same(findChild(p, "folder_panel"), 100, 2, "#0B0E12", "folder panel fill")
        same(places[0], 100, 4, "#2A1E0E", "current place fill")
        bench.set("browse_error", "Could not list")
        compare(findChild(p, "folders_caption").text, "Could not list")
        verify(Qt.colorEqual(findChild(p, "folder_panel").border.color, "#4A3517"))
    }

    // The mouse list's scroll bar shows whenever the folders are taller than the panel, with the
    // pointer nowhere near it, and not at all when they fit.
    function test_mouse_scroll_bar_shows_while_the_list_overflows() {
        var cases = [{ folders: 30, bar: true }, { folders: 3, bar: false }]
        for (var i = 0; i < cases.length; ++i) {
            var p = open(true, 3, cases[i].folders)
            mouseMove(r, 2, 2)
            wait(300)
            var fp = findChild(p, "folder_panel")
            var at = fp.mapToItem(r, fp.width - 7, 40)
            var got = grabImage(r).pixel(at.x, at.y)
            compare(!Qt.colorEqual(got, "#0B0E12"), cases[i].bar, cases[i].folders + " folders: " + got)
        }
    }

    function test_gamepad_panel_geometry_and_scroll() {
        var p = open(false, 3, 20)
        compare(p.x, 40)
        compare(p.y, 40)
        compare(p.width, 1200)
        compare(p.height, 720)
        var list = findChild(p, "folder_list")
        // The rows' view: the scroll area reaches 6 past it on every side for the focus ring.
        var h = list.rows_height
        compare(list.height, h + 12)
        var cases = [[0, 0], [3, 0], [4, Math.max(0, 112 - h)], [13, Math.min(Math.max(0, 56 * 11 - h), 1116 - h)],
                     [22, 1116 - h], [23, 1116 - h], [24, 1116 - h]]
        for (var i = 0; i < cases.length; ++i) {
            bench.set("focus_index", cases[i][0])
            compare(list.contentY, cases[i][1], "focus " + cases[i][0])
        }
        var strip = findChild(p, "destination_strip")
        compare(strip.height, 72)
        compare(strip.y + 72 + 14 + 48, 720, "the action bar ends the panel")
        same(strip, 100, 3, "#0B0E12", "strip fill")
        bench.set("browse_places", [])
        compare(findChild(p, "places_section").active, false)
        bench.set("focus_index", 0)
        compare(focusedNames(p), ["folder0"], "without places the first stop is the first folder")
        bench.set("show_glyphs", false)
        compare(findChild(p, "up_button").show_glyph, false)
    }

    // A medium with a long name: its chip gives way in its name (elided), keeps its free-space
    // figure, and stays inside the panel with its ring, beside chips that keep their full size.
    function test_gamepad_long_place_name_is_elided() {
        // A medium's chip names its label and its mount point, here a folder of the same name.
        var label = "QV Removable Medium With A Very Long Label For Testing Elision"
        var name = label + " (/run/media/deck/" + label + ")"
        var cases = [
            { why: "long chip last", places: [["Home", "54 GB"], [name, "28.4 GB"]], focus: 1 },
            { why: "long chip first", places: [[name, "28.4 GB"], ["Home", "54 GB"], ["SD card", "112 GB"]], focus: 0 },
            { why: "two long chips", places: [[name, "28.4 GB"], [name + " Two", "3.1 GB"]], focus: 1 },
        ]
        for (var i = 0; i < cases.length; ++i) {
            var c = cases[i]
            var p = open(false, 0, 3)
            var rows = []
            for (var k = 0; k < c.places.length; ++k)
                rows.push({ title: c.places[k][0], detail: c.places[k][1], path: "/p" + k })
            bench.set("browse_places", rows)
            bench.set("focus_index", c.focus)
            waitForRendering(r)
            var chips = rowsOf(p, "detail")
            compare(chips.length, c.places.length, c.why)
            var right = p.mapToItem(r, p.width, 0).x
            for (k = 0; k < chips.length; ++k) {
                var chip = chips[k]
                var title = findChild(chip, "place_label")
                var figure = findChild(chip, "place_detail")
                var at = chip.mapToItem(r, 0, 0)
                verify(at.x + chip.width <= right + 0.5, c.why + " chip " + k + " ends inside the panel: " + (at.x + chip.width))
                compare(figure.width, figure.implicitWidth, c.why + " chip " + k + ": the free-space figure whole")
                verify(figure.x + figure.width <= chip.width - 14 + 0.5, c.why + " chip " + k + ": the figure inside the chip")
                verify(title.x + title.width <= figure.x - 8 + 0.5, c.why + " chip " + k + ": the name clear of the figure")
                compare(title.truncated, c.places[k][0].length > 40, c.why + " chip " + k + ": only a long name is elided")
            }
            var ring = findChild(chips[c.focus], "focus_ring")
            verify(ring, c.why + ": the focused chip wears the ring")
            var ra = ring.mapToItem(r, 0, 0)
            verify(ra.x >= -0.5 && ra.x + ring.width <= r.width + 0.5, c.why + ": the ring inside the window "
                   + ra.x + "-" + (ra.x + ring.width))
        }
    }

    TextMetrics { id: shown; font.pixelSize: 15; font.weight: 600 }

    // Crowded chips whose names differ only at their ends (the mount points' last folders) keep
    // those ends in view, so no two read alike.
    function test_crowded_chips_keep_what_tells_them_apart() {
        var p = open(false, 0, 3)
        var ends = ["Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot"]
        var rows = []
        for (var k = 0; k < ends.length; ++k)
            rows.push({ title: "Card (/run/media/deck/" + ends[k] + ")", detail: "7 MB", path: "/p" + k })
        bench.set("browse_places", rows)
        waitForRendering(r)
        var chips = rowsOf(p, "detail"), seen = {}
        compare(chips.length, ends.length)
        for (k = 0; k < chips.length; ++k) {
            var title = findChild(chips[k], "place_label")
            verify(title.truncated, "chip " + k + " is crowded")
            // What the chip's name shows, elided as the chip elides it.
            shown.font.family = title.font.family
            shown.elide = title.elide
            shown.text = title.text
            shown.elideWidth = title.width
            var text = shown.elidedText
            verify(text.endsWith(ends[k].slice(-3) + ")"), "chip " + k + " reads " + text)
            verify(!seen[text], "chip " + k + " reads like another: " + text)
            seen[text] = true
        }
    }

    // Both ways of sharing a row: no chip below its minimum, however short the row is.
    function test_chip_widths_never_go_below_their_minimum() {
        var cases = [
            { why: "give way, fits", f: Chips.giveWay, pref: [100, 400], min: [60, 100], total: 400, spacing: 8, want: [100, 292] },
            { why: "give way, crowded", f: Chips.giveWay, pref: [300, 300, 300], min: [200, 200, 200], total: 500, spacing: 0,
              want: [200, 200, 200] },
            { why: "give way, one long", f: Chips.giveWay, pref: [90, 700], min: [90, 150], total: 200, spacing: 8,
              want: [90, 150] },
            { why: "share, spare", f: Chips.share, pref: [100, 100], min: [80, 80], total: 230, spacing: 10, want: [110, 110] },
            { why: "share, crowded", f: Chips.share, pref: [100, 100], min: [80, 80], total: 150, spacing: 10, want: [80, 80] },
        ]
        for (var i = 0; i < cases.length; ++i) {
            var c = cases[i]
            compare(c.f(c.pref, c.min, c.total, c.spacing), c.want, c.why)
        }
    }

    // Many media: every chip keeps its minimum and its figure, the row scrolls inside the panel
    // instead of running past it, and a key walk brings each chip into view with its ring.
    function test_gamepad_crowded_chips_scroll() {
        var p = open(false, 0, 3)
        var rows = []
        for (var k = 0; k < 14; ++k)
            rows.push({ title: "Removable medium " + k, detail: (100 + k) + ".4 GB", path: "/p" + k })
        bench.set("browse_places", rows)
        waitForRendering(r)
        var chips = rowsOf(p, "detail")
        compare(chips.length, 14)
        var scroll = findChild(p, "place_chip_scroll")
        verify(scroll.clip, "the row is clipped to its scroll area")
        var left = p.mapToItem(r, 0, 0).x, right = p.mapToItem(r, p.width, 0).x
        var view = scroll.mapToItem(r, 0, 0)
        verify(view.x >= left - 6.5 && view.x + scroll.width <= right + 6.5, "the scroll area stays at the panel")
        verify(scroll.contentWidth > scroll.width, "the row is wider than the panel")
        for (k = 0; k < chips.length; ++k) {
            bench.set("focus_index", k)
            waitForRendering(r)
            var chip = chips[k]
            verify(chip.width >= chip.min_w - 0.5, "chip " + k + " keeps its minimum: " + chip.width + " < " + chip.min_w)
            var figure = findChild(chip, "place_detail")
            compare(figure.width, figure.implicitWidth, "chip " + k + ": the figure whole")
            var ring = findChild(chip, "focus_ring")
            verify(ring, "chip " + k + " wears the ring")
            // The ring's line (1 inside its glow's edge) shows whole.
            var ra = ring.mapToItem(scroll, 1, 0)
            verify(ra.x >= -0.5 && ra.x + ring.width - 2 <= scroll.width + 0.5,
                   "chip " + k + ": its ring shows inside the scroll area, " + ra.x + "-" + (ra.x + ring.width - 2))
        }
    }
}
