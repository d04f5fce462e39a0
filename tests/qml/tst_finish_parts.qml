// The finish screen's shared parts: the wrapper's derived values and rules, the mode chip, the
// action forwarding, note rows, note panels, QR tiles, the wallet block and the pill's ring.
import QtQuick
import QtTest
import Quorvex

TestCase {
    id: tc
    name: "FinishParts"
    width: 1280
    height: 800
    when: windowShown

    Component { id: rootC; Root { width: 1280; height: 800 } }
    Component { id: stageC; Rectangle { width: 900; height: 600; color: "#08090C" } }
    property var r
    property var stage

    function init() {
        bench.reset()
        r = null
        stage = createTemporaryObject(stageC, tc.parent)
    }
    function root() {
        r = createTemporaryObject(rootC, tc.parent)
        return r
    }
    function make(src, props) {
        var c = Qt.createComponent("qrc:/Quorvex/screens/finish/" + src + ".qml")
        verify(c.status === Component.Ready, c.errorString())
        var o = c.createObject(stage, props || {})
        verify(o !== null)
        return o
    }
    function same(item, x, y, want, why) {
        var got = grabImage(item).pixel(x, y)
        verify(Qt.colorEqual(got, want), (why || "") + " at " + x + "," + y + ": " + got + " != " + want)
    }
    function fin() {
        var l = findChild(r, qv.mode ? "layer_finish_mouse" : "layer_finish_gamepad")
        return l.item
    }

    function test_wrapper_values() {
        root()
        bench.set("screen_kind", "finish")
        var cases = [
            { links: 0, note_stops: 0, more: "", stops: 3, save: 1, more_stop: 2, close: 2 },
            { links: 0, note_stops: 0, more: "More", stops: 4, save: 1, more_stop: 2, close: 3 },
            { links: 2, note_stops: 3, more: "More", stops: 9, save: 4, more_stop: 7, close: 8 },
            { links: 2, note_stops: 3, more: " ", stops: 9, save: 4, more_stop: 7, close: 8 },
        ]
        for (var i = 0; i < cases.length; ++i) {
            var c = cases[i]
            var links = []
            for (var k = 0; k < c.links; ++k) links.push({ url: "https://example.org/" + k })
            bench.set("finish_links", links)
            bench.set("finish_note_stops", c.note_stops)
            bench.set("finish_more_label", c.more)
            bench.set("finish_stops", c.stops)
            var f = fin()
            compare(f.save_stop, c.save, "case " + i)
            compare(f.more_stop, c.more_stop, "case " + i)
            compare(f.close_stop, c.close, "case " + i)
            compare(f.has_more, c.more !== "", "case " + i)
            compare(f.tile_stop(0), c.links ? c.save + 1 : -1)
        }
        var tones = [["error", "error"], ["Error", "ok"], ["warn", "ok"], ["ok", "ok"], ["", "ok"]]
        for (var t = 0; t < tones.length; ++t) {
            bench.set("finish_tone", tones[t][0])
            compare(fin().mark_tone, tones[t][1], tones[t][0])
        }
        var f2 = fin()
        compare(f2.has_report, false)
        bench.set("finish_report_body", "body")
        compare(f2.has_report, false, "no report without its heading")
        bench.set("finish_report_heading", "REPORT")
        compare(f2.has_report, true)
        bench.set("finish_wallet_address", "UQ")
        compare(f2.has_wallet, true)
        compare(f2.has_ring, true, "focus 0 and the overlay closed")
        bench.set("finish_qr_open", true)
        compare(f2.has_ring, false)
        compare(f2.shows_focus(0), false, "no focus looks under the overlay")
    }

    function test_mode_chip_and_actions() {
        root()
        bench.set("screen_kind", "finish")
        bench.set("w", { mode_mouse: "Mouse", mode_large: "Large" })
        var f = fin()
        compare(f.mode_label, "Mouse")
        compare(f.has_chip, true)
        bench.set("focus_index", 2)
        bench.calls()
        f.toggle_mode()
        compare(qv.mode, true)
        compare(qv.focus_index, 0)
        compare(bench.calls(), ["mode_changed(false)"])
        var m = fin()
        verify(m !== null && m !== f)
        compare(m.mode_label, "Large")
        verify(m.mode_icon.indexOf("gamepad-2") >= 0)
        m.toggle_mode()
        compare(bench.calls(), ["mode_changed(true)"])
        fin().action("anything", 7)
        compare(bench.calls(), ["finish_action(anything,7)"], "unknown ids pass unchanged")
        bench.set("w", { mode_mouse: "", mode_large: "Large" })
        compare(fin().has_chip, false)
        bench.set("finish_qr_open", true)
        verify(findChild(fin(), "finish_overlay").item !== null)
        bench.set("finish_qr_open", false)
        compare(findChild(fin(), "finish_overlay").item, null)
    }

    function test_note_row() {
        var row = make("NoteRow", { width: 700, tone: "error", text: "Steam collection failed", main_label: "How to", alt_label: "Later" })
        compare(row.height, 52, "one line without detail: the minimum height")
        same(row, 3, 26, "#1A0F0D", "error fill")
        var main = findChild(row, "note_main")
        var alt = findChild(row, "note_alt")
        compare(main.x + main.width, 700 - 18, "main pill at the right end")
        compare(alt.x + alt.width, main.x - 14, "alternative pill 14 px left of it")
        var p = main.mapToItem(stage, 10, 10)
        var seen = []
        row.main_clicked.connect(function () { seen.push("main") })
        row.alt_clicked.connect(function () { seen.push("alt") })
        mouseClick(stage, p.x, p.y)
        p = alt.mapToItem(stage, 10, 10)
        mouseClick(stage, p.x, p.y)
        mouseClick(stage, 100, 20)
        compare(seen, ["main", "alt"], "outside the pills nothing")
        row.detail = "Add it by hand"
        verify(row.height >= 52 + 0)
        verify(findChild(row, "note_detail") !== null)
        var tones = [["warn", "#332B12"], ["Warn", "#13161B"], ["", "#13161B"], ["ok", "#13161B"]]
        for (var i = 0; i < tones.length; ++i) {
            row.tone = tones[i][0]
            verify(Qt.colorEqual(row.color, tones[i][1]), tones[i][0])
        }
        row.main_label = ""
        row.alt_label = ""
        // Laid out again at the window's next polish.
        tryCompare(findChild(row, "note_text"), "width", 700 - 18 - 18 - 22 - 14, 10000, "no pills: text to the right padding")
    }

    function test_note_panel_and_tile() {
        var panel = make("NotePanel", { width: 344, title: "REPORT", body: "x", padding: 16.08 })
        var body = findChild(panel, "panel_body")
        verify(body.y > 16.08)
        panel.title = ""
        compare(findChild(panel, "panel_body").y, 16.08, "no title: the body at the top padding")
        panel.mono = true
        compare(body.font.family, "JetBrains Mono")
        var tile = make("QrTile", { size: 165, caption: "Community", caption_size: 14, width: 165 })
        compare(tile.height, 194)
        tile.caption = ""
        compare(tile.height, 165)
        tile.focused = true
        var ring = findChild(tile, "tile_ring")
        verify(ring !== null)
        compare(ring.width, 175)
        compare(ring.radius, 13)
        var n = 0
        tile.clicked.connect(function () { ++n })
        var p = tile.mapToItem(stage, 80, 80)
        mouseClick(stage, p.x, p.y)
        compare(n, 1)
    }

    function test_pill_ring_and_glyph() {
        var c = Qt.createComponent("qrc:/Quorvex/widgets/ActionPill.qml")
        var pill = c.createObject(stage, { text: "Save", focused: true })
        var natural = pill.implicitWidth
        pill.width = natural + 100
        var ring = pill.children[0].item
        compare(ring.width, natural + 10, "the ring keeps to the natural width")
        compare(ring.radius, 10)
        pill.show_glyph = true
        compare(pill.implicitWidth, natural + 22 + 8)
        compare(ring.width, natural + 40)
        compare(pill.children[2].y, 9, "a 22 px glyph in a 40 px pill")
        compare(pill.children[2].x, 16)
    }

    function test_wallet_block() {
        bench.set("finish_wallet_code", "")
        var w = make("WalletBlock", { width: 344, heading: "TON WALLET", address: "UQ-address", copy_label: "Copy", copied_label: "Copied" })
        compare(findChild(w, "wallet_thumb").visible, false)
        compare(findChild(w, "wallet_heading").parent.x, 14, "no thumbnail: the column at p")
        var label = findChild(w, "wallet_copy_label")
        var b = findChild(w, "wallet_copy")
        var p = b.mapToItem(stage, 5, 5)
        mouseClick(stage, p.x, p.y)
        compare(qv.clip_text, "UQ-address", "copied through the window's copy")
        compare(w.copied, true)
        compare(label.text, "Copied")
        verify(Qt.colorEqual(label.color, "#4BDE87"))
        wait(1000)
        mouseClick(stage, p.x, p.y)
        compare(w.copied, true)
        tryCompare(w, "copied", false, 1200, "ends 1600 ms after the first click")
        compare(label.text, "Copy")
        var empty = make("WalletBlock", { address: "", copy_label: "Copy" })
        empty.copy()
        compare(empty.copied, false, "nothing copied, no copied state")
    }

    // The copy button holds its label with room on both sides, in both looks' widths and both
    // languages, and stays inside the panel.
    function test_wallet_button_fits_its_label() {
        var pic = "qrc:/Quorvex/assets/glyphs/a.svg"
        var labels = ["Copy the address", "Скопировать адрес"]
        var looks = [{ width: 226, compact: true }, { width: 344, compact: false }]
        for (var l = 0; l < looks.length; ++l) {
            for (var k = 0; k < labels.length; ++k) {
                var why = looks[l].width + " " + labels[k]
                var w = make("WalletBlock", { width: looks[l].width, compact: looks[l].compact, heading: "TON WALLET",
                                              address: "UQ", code: pic, copy_label: labels[k], copied_label: "OK" })
                tryCompare(findChild(w, "wallet_thumb"), "visible", true)
                var b = findChild(w, "wallet_copy"), label = findChild(w, "wallet_copy_label")
                verify(!label.truncated, why + ": the label whole")
                var at = label.mapToItem(b, 0, 0)
                verify(at.x >= 8 - 0.5 && at.x + label.contentWidth <= b.width - 8 + 0.5,
                       why + ": room round the label, " + at.x + "+" + label.contentWidth + " in " + b.width)
                var bx = b.mapToItem(w, 0, 0)
                verify(bx.x >= 0 && bx.x + b.width <= w.width + 0.5 && bx.y + b.height <= w.height + 0.5,
                       why + ": the button inside the panel")
                var thumb = findChild(w, "wallet_thumb").mapToItem(w, 0, 0)
                verify(bx.y >= thumb.y + w.s - 0.5 || bx.x >= thumb.x + w.s - 0.5, why + ": clear of the thumbnail")
            }
        }
    }
}
