// The destination screen in both looks: which element shows the focus for every stop of the
// root's table (1, 2, 3 and 5 media), what each click raises, the texts of the chosen medium,
// the other look's slots that never load, and a few places and colours.
import QtQuick
import QtTest
import Quorvex
import "qrc:/Quorvex/Nav.js" as Nav

TestCase {
    id: tc
    name: "Destination"
    width: 1280
    height: 800
    when: windowShown

    Component { id: gamepadC; DestinationGamepad { width: 1280; height: 668 } }
    Component { id: mouseC; DestinationMouse { width: 780; height: 492 } }

    function medium(i, usable) {
        return { kind: "built-in drive", root: "/mnt/d" + i, free: (10 * i + 5) + ".0 GB", name: "Disk " + i,
                 folder: "/mnt/d" + i + "/Games/Otter", problem: usable ? "" : "Not enough room", remaining: i + ".5 GB",
                 removable: i % 2 === 1, usable: usable }
    }
    function media(n) {
        var out = []
        for (var i = 0; i < n; ++i) out.push(medium(i, i !== 2))
        return out
    }
    function init() {
        bench.reset()
        bench.set("dest_caption", "WHERE TO INSTALL")
        bench.set("dest_title", "Where to install")
        bench.set("dest_installing_to", "Installing to")
        bench.set("dest_checked_note", "Media write-tested · needs")
        bench.set("dest_best_note", "The best one found: room to spare.")
        bench.set("dest_remaining_prefix", "Afterwards:")
        bench.set("dest_free_word", "free")
        bench.set("dest_change_label", "Change")
        bench.set("needed_text", "14.5 GB")
        bench.set("screen_kind", "destination")
    }
    function cards(s) {
        var out = []
        var l = findChild(s, "medium_list")
        if (l)
            for (var k = 0; k < l.children.length; ++k)
                if (l.children[k].hasOwnProperty("free_word")) out.push(l.children[k])
        return out
    }
    // Every element that can show the focus, by name.
    function focusedNames(s) {
        var out = []
        var c = findChild(s, "medium_card")
        if (c && c.focused) out.push("card")
        var rows = cards(s)
        for (var i = 0; i < rows.length; ++i) if (rows[i].focused) out.push("row" + i)
        var g = findChild(s, "change_glyph_button"), b = findChild(s, "change_button")
        if ((g && g.focused) || (b && b.focused)) out.push("change")
        return out
    }
    function same(item, x, y, want, why) {
        var top = item
        while (top.parent && top.parent !== tc.parent) top = top.parent
        var p = item.mapToItem(top, x, y)
        var got = grabImage(top).pixel(p.x, p.y)
        verify(Qt.colorEqual(got, want), (why || "") + " at " + x + "," + y + ": " + got + " != " + want)
    }

    function test_focus_table() {
        var looks = [
            { c: gamepadC, mode: false, expanded: false },
            { c: gamepadC, mode: false, expanded: true },
            { c: mouseC, mode: true, expanded: false },
        ]
        var counts = [1, 2, 3, 5]
        for (var l = 0; l < looks.length; ++l)
            for (var n = 0; n < counts.length; ++n) {
                bench.set("mode", looks[l].mode)
                bench.set("media_expanded", looks[l].expanded)
                bench.set("media", media(counts[n]))
                var s = createTemporaryObject(looks[l].c, tc.parent)
                var rows = looks[l].mode || looks[l].expanded
                var stops = Nav.destChangeStop(qv) + 1
                compare(stops, rows ? counts[n] + 1 : 2, "stops")
                for (var f = -1; f <= stops + 2; ++f) {
                    bench.set("focus_index", f)
                    var want = []
                    if (f >= 0 && f < stops - 1) want.push(rows ? "row" + f : "card")
                    else if (f === stops - 1) want.push("change")
                    var why = "look " + l + ", " + counts[n] + " media, focus " + f
                    compare(focusedNames(s), want, why)
                    var bar = findChild(s, "folder_bar")
                    verify(Qt.colorEqual(bar.border.color, f === stops - 1 ? "#F2B457" : "#16191F"), why + " bar")
                }
            }
    }

    function test_clicks() {
        bench.set("media", media(3))
        bench.set("medium", 1)
        var g = createTemporaryObject(gamepadC, tc.parent)
        waitForRendering(g)
        mouseClick(findChild(g, "medium_card"))
        mouseClick(findChild(g, "change_glyph_button"))
        compare(bench.calls(), ["next_screen", "browse_for_folder"])
        bench.set("media_expanded", true)
        compare(findChild(g, "card_slot").item, null, "the card leaves for the list")
        mouseClick(cards(g)[2])
        compare(bench.calls(), ["pick_medium(2)"], "an unusable medium can be picked too")

        bench.set("mode", true)
        var m = createTemporaryObject(mouseC, tc.parent)
        waitForRendering(m)
        mouseClick(cards(m)[0])
        mouseClick(findChild(m, "change_button"))
        compare(bench.calls(), ["pick_medium(0)", "browse_for_folder"])
    }

    function test_spare_slots_never_load() {
        bench.set("media", media(2))
        var m = createTemporaryObject(mouseC, tc.parent)
        var cases = [false, true]
        for (var i = 0; i < cases.length; ++i) {
            bench.set("media_expanded", cases[i])
            compare(findChild(m, "caption_slot").active, false)
            compare(findChild(m, "card_slot").active, false)
            compare(findChild(m, "card_slot").item, null)
            compare(findChild(m, "glyph_row_slot").item, null)
            verify(findChild(m, "change_button") !== null)
            verify(findChild(m, "medium_list") !== null)
        }
        bench.set("mode", false)
        var g = createTemporaryObject(gamepadC, tc.parent)
        for (i = 0; i < cases.length; ++i) {
            bench.set("media_expanded", cases[i])
            compare(findChild(g, "button_row_slot").item, null)
            compare(findChild(g, "caption_slot").active, !cases[i])
            compare(findChild(g, "card_slot").active, !cases[i])
            compare(findChild(g, "list_slot").item !== null, cases[i])
        }
    }

    function test_texts_of_the_chosen_medium() {
        bench.set("media", media(3))
        var g = createTemporaryObject(gamepadC, tc.parent)
        var cases = [
            { medium: 0, title: "Installing to Disk 0", note: "The best one found: room to spare.", status: "Afterwards: 0.5 GB", ok: true },
            { medium: 2, title: "Installing to Disk 2", note: "Not enough room", status: "Not enough room", ok: false },
            { medium: -1, title: "Installing to ", note: "", status: "", ok: false },
            { medium: 3, title: "Installing to ", note: "", status: "", ok: false },
        ]
        for (var i = 0; i < cases.length; ++i) {
            var c = cases[i]
            bench.set("medium", c.medium)
            compare(findChild(g, "dest_title").text, c.title)
            compare(findChild(g, "dest_note").text, c.note)
            compare(findChild(g, "status_line").text, c.status)
            verify(Qt.colorEqual(findChild(g, "status_line").color, c.ok ? "#6C737F" : "#ECCC54"))
            verify(Qt.colorEqual(findChild(g, "dest_note").color, c.ok ? "#A2A8B2" : "#ECCC54"))
            compare(findChild(g, "medium_card").opacity, c.ok ? 1 : 0.72)
        }
        // A row rewritten in place reaches the bar at once.
        bench.set("medium", 1)
        var rows = media(3)
        rows[1].folder = "/elsewhere/Otter"
        bench.set("media", rows)
        compare(findChild(g, "path_line").text, "/elsewhere/Otter")
        bench.set("media_expanded", true)
        compare(findChild(g, "dest_title").text, "Where to install")
        compare(findChild(g, "dest_note").text, "Media write-tested · needs 14.5 GB")
    }

    function test_gamepad_geometry() {
        bench.set("media", media(2))
        var g = createTemporaryObject(gamepadC, tc.parent)
        waitForRendering(g)
        var col = findChild(g, "content_column")
        compare(col.x, 96)
        compare(col.y, 16)
        compare(col.width, 1088)
        var bar = findChild(g, "folder_bar")
        compare(bar.height, 76)
        compare(bar.y + bar.height, 636, "the bar stands at the bottom")
        var card = findChild(g, "medium_card")
        compare(card.parent.y + card.height + 18, bar.y, "the card ends 18 above the bar")
        compare(findChild(card, "drive_marker").x, 18)
        compare(findChild(card, "drive_marker").y, 18)
        compare(findChild(card, "info_column").x, 82)
        var free = findChild(card, "free_column")
        compare(free.x + free.width, 1088 - 18)
        verify(card.height >= 84)
        var button = findChild(g, "change_glyph_button")
        compare(button.y, 14)
        compare(button.mapToItem(bar, 0, 0).x + button.width, 1088 - 12)
        same(card, 4, 40, "#2A1E0E", "card fill")
        same(findChild(card, "drive_marker"), 4, 4, "#E8A33D", "marker")
    }

    function test_mouse_geometry_and_rows() {
        bench.set("mode", true)
        bench.set("media", media(3))
        bench.set("medium", 1)
        bench.set("focus_index", 0)
        var m = createTemporaryObject(mouseC, tc.parent)
        waitForRendering(m)
        var bar = findChild(m, "folder_bar")
        compare(bar.height, 56)
        compare(bar.y + bar.height, 492)
        var rows = cards(m)
        compare(rows.length, 3)
        verify(rows[0].height >= 58)
        compare(rows[1].y - rows[0].y - rows[0].height, 8)
        compare(findChild(rows[0], "info_column").x, 58)
        var list = findChild(m, "medium_list")
        compare(list.parent.parent.y + list.height + 12, bar.y, "the list ends 12 above the bar")
        // Chosen: brown with an amber marker; focused only: dark with the light border.
        same(rows[1], 4, 30, "#2A1E0E", "chosen fill")
        same(findChild(rows[1], "drive_marker"), 17, 4, "#E8A33D", "chosen marker")
        same(rows[0], 4, 30, "#0B0E12", "focused fill")
        verify(Qt.colorEqual(findChild(rows[0], "medium_box").border.color, "#F2B457"))
        compare(findChild(rows[0], "medium_box").border.width, 2)
        compare(findChild(rows[2], "medium_box").border.width, 1)
        compare(rows[2].opacity, 0.72)
        verify(findChild(rows[2], "warning_line").item !== null)
        compare(findChild(rows[2], "warning_line").item.text, "⚠ Not enough room")
        compare(findChild(rows[1], "drive_glyph").radius, 34 / 6, "removable: a circle")
        compare(findChild(rows[0], "drive_glyph").radius, 2)
        var button = findChild(m, "change_button")
        compare(button.y, 4)
        compare(button.width, button.implicitWidth)
    }

    // A removable medium named after its mount point, which the badge repeats: the title row
    // gives way inside its column, and two spacings stay between it and the free figure.
    function test_long_title_row_stays_in_its_column() {
        var long_root = "/run/media/deck/SANDISK EXTREME PRO 1TB"
        var looks = [{ c: gamepadC, mouse: false, pad: 18, gap: 32 }, { c: mouseC, mouse: true, pad: 12, gap: 24 }]
        for (var l = 0; l < looks.length; ++l) {
            init()
            bench.set("mode", looks[l].mouse)
            var m = medium(1, true)
            m.name = "SANDISK EXTREME PRO 1TB (" + long_root + ")"
            m.root = long_root
            m.free = "912.4 GB"
            bench.set("media", [m, medium(0, true)])
            bench.set("medium", 0)
            var s = createTemporaryObject(looks[l].c, tc.parent)
            waitForRendering(s)
            var card = looks[l].mouse ? cards(s)[0] : findChild(s, "medium_card")
            var info = findChild(card, "info_column"), free = findChild(card, "free_column")
            var title = findChild(card, "drive_title"), badge = findChild(card, "root_badge")
            var why = looks[l].mouse ? "mouse" : "gamepad"
            verify(info.x + info.width + looks[l].gap <= free.x, why + ": two spacings before the figures")
            fuzzyCompare(free.x + free.width, card.width - looks[l].pad, 0.5, why + ": the figure keeps its place")
            verify(title.width <= info.width && title.truncated, why + ": the title is cut with an ellipsis")
            verify(badge.x >= title.x + title.width + 10 - 0.5, why + ": the badge follows the cut title")
            verify(badge.x + badge.width <= info.width + 0.5, why + ": the badge stays in the column")
            // The kind keeps its words beside the badge and is drawn inside the column only.
            var kind = findChild(card, "kind_text")
            verify(kind.x >= badge.x + badge.width + 10 - 0.5, why + ": the kind follows the badge")
            verify(!kind.visible || kind.x + kind.contentWidth <= info.width + 0.5,
                   why + ": the kind is drawn inside the column, " + (kind.x + kind.contentWidth) + " of " + info.width)
            verify(kind.visible && !kind.truncated, why + ": the kind shows whole")
            var badge_text = badge.children[0]
            verify(badge_text.x >= 0 && badge_text.x + badge_text.width <= badge.width, why + ": the badge text inside it")
            if (!looks[l].mouse)
                verify(findChild(s, "dest_title").truncated, "the page title with the label ends in an ellipsis")
        }
    }

    // Were the spare parts created, they would carry their placement's sizes: the mouse page's
    // card the mouse set, the gamepad page's button row the 76 of its bar.
    function test_spare_parts_keep_their_placement_sizes() {
        bench.set("media", media(3))
        bench.set("medium", 2)
        bench.set("mode", true)
        var m = createTemporaryObject(mouseC, tc.parent)
        var card = findChild(m, "card_slot").sourceComponent.createObject(tc.parent)
        verify(card !== null)
        compare(card.sizes.tile, 34)
        compare(card.sizes.title, 16)
        compare(card.sizes.warn, 12)
        compare(findChild(card, "drive_marker").x, 12)
        compare(findChild(card, "drive_glyph").width, 34 / 3)
        compare(findChild(card, "warning_line").item.font.pixelSize, 12)
        compare(card.opacity, 0.72)
        card.destroy()
        var glyph_row = findChild(m, "glyph_row_slot").sourceComponent.createObject(tc.parent)
        compare(findChild(glyph_row, "change_glyph_button").y, 4, "(56 - 48) / 2")
        glyph_row.destroy()
        compare(findChild(m, "card_slot").item, null, "the slot itself stays empty")

        bench.set("mode", false)
        var g = createTemporaryObject(gamepadC, tc.parent)
        var row = findChild(g, "button_row_slot").sourceComponent.createObject(tc.parent)
        compare(findChild(row, "change_button").y, 14, "(76 - 48) / 2")
        row.destroy()
        compare(findChild(g, "button_row_slot").item, null)
    }
}
