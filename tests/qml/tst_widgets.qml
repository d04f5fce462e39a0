// A few pixels of the shared widgets at the coordinates their looks give.
import QtQuick
import QtTest
import Quorvex

TestCase {
    id: tc
    name: "Widgets"
    width: 800
    height: 600
    when: windowShown

    Component { id: stageC; Rectangle { width: 700; height: 500; color: "white" } }
    property var stage

    function init() {
        bench.reset()
        stage = createTemporaryObject(stageC, tc.parent)
    }
    function make(src, props) {
        var c = Qt.createComponent(src)
        verify(c.status === Component.Ready, c.errorString())
        var o = c.createObject(stage, props || {})
        verify(o !== null)
        return o
    }
    function px(item, x, y) {
        var img = grabImage(item)
        return img.pixel(x, y)
    }
    function same(item, x, y, want, why) {
        var got = px(item, x, y)
        verify(Qt.colorEqual(got, want), (why || "") + " at " + x + "," + y + ": " + got + " != " + want)
    }
    function near(a, b, tol) { return Math.abs(a - b) <= tol }

    function test_primary_button() {
        var b = make("qrc:/Quorvex/widgets/PrimaryButton.qml", { text: "Далее", width: 200, focused: true })
        compare(b.height, 48)
        same(b, 10, 5, "#E8A33D", "fill")
        same(b, 0, 24, "#0B0E12", "focus border")
        b.focused = false
        same(b, 0, 24, "#E8A33D")
        b.compact = true
        compare(b.height, 38)
        var empty = make("qrc:/Quorvex/widgets/PrimaryButton.qml", {})
        compare(empty.implicitWidth, 44)
    }

    function test_secondary_and_glyph_buttons() {
        var s = make("qrc:/Quorvex/widgets/SecondaryButton.qml", {})
        compare(s.width, 32)
        s.compact = true
        compare(s.height, 38)
        var g = make("qrc:/Quorvex/widgets/GlyphButton.qml", { glyph: "qrc:/Quorvex/assets/glyphs/b.svg" })
        compare(g.width, 74)
        g.show_glyph = false
        compare(g.width, 36)
        g.text = "Назад"
        g.show_glyph = true
        g.focused = true
        same(g, 0, 24, "#F2B457", "focused border")
        same(g, 30, 40, "#1C1D22", "fill")
        same(g, 30, 13, "#F2604C", "the B glyph")
    }

    function test_marks() {
        var m = make("qrc:/Quorvex/widgets/Mark.qml", { checked: true })
        same(m, 10, 10, "#E8A33D", "fill")
        same(m, 1, 10, "#E8A33D", "border")
        m.locked = true
        same(m, 10, 10, "#4C525C")
        m.checked = false
        same(m, 10, 10, "#FFFFFF", "no fill")
        same(m, 1, 10, "#4C525C")

        var cases = [["error", "#F2604C"], ["warn", "#ECCC54"], ["ok", "#12301F"], ["Warn", "#12301F"], ["", "#12301F"]]
        for (var i = 0; i < cases.length; ++i) {
            var d = make("qrc:/Quorvex/widgets/ToneDot.qml", { tone: cases[i][0] })
            same(d, 3, 11, cases[i][1], "dot " + cases[i][0])
            var t = make("qrc:/Quorvex/widgets/ToneMark.qml", { tone: cases[i][0] })
            same(t, 3, 11, cases[i][0] === "error" || cases[i][0] === "warn" ? cases[i][1] : "#4BDE87", "mark " + cases[i][0])
        }
        var info = make("qrc:/Quorvex/widgets/ToneDot.qml", { tone: "info" })
        compare(info.glyph_family, "Manrope")
        verify(Qt.colorEqual(info.glyph_color, "#0B0E12"))
    }

    function test_check_box_and_texts() {
        var c = make("qrc:/Quorvex/widgets/CheckBox.qml", { checked: true, highlighted: true })
        same(c, 5, 11, "#E8A33D")
        c.checked = false
        same(c, 1, 11, "#A2A8B2", "highlighted border")
        var tones = [["ok", "#4BDE87"], ["error", "#FF8C7A"], ["OK", "#6C737F"], ["", "#6C737F"], ["muted", "#4C525C"]]
        for (var i = 0; i < tones.length; ++i) {
            var l = make("qrc:/Quorvex/widgets/LogText.qml", { tone: tones[i][0] })
            verify(Qt.colorEqual(l.color, tones[i][1]), tones[i][0])
        }
        var v = make("qrc:/Quorvex/widgets/StatValue.qml", { tone: "error" })
        verify(Qt.colorEqual(v.color, "#F2604C"))
        v.tone = ""
        verify(Qt.colorEqual(v.color, "#F2F3F5"))
    }

    function test_rich_log_line() {
        var line = make("qrc:/Quorvex/widgets/RichLogLineMouse.qml", { text: "unpacking", width: 300 })
        compare(line.height, 18)
        var text = line.children[1]
        compare(text.x, 0, "no stamp, no gap")
        line.stamp = " "
        verify(text.x > 8, "a single space is a stamp")
        var pad = make("qrc:/Quorvex/widgets/RichLogLineGamepad.qml", { text: "x", tone: "warn" })
        compare(pad.height, 24)
    }

    function test_pills() {
        var t = make("qrc:/Quorvex/widgets/TailPill.qml", { text: "", height: 30, focused: true })
        compare(t.radius, 15)
        same(t, Math.floor(t.width / 2), 4, "#0B0E12", "inner focus mark")
        same(t, Math.floor(t.width / 2), 1, "#E8A33D", "fill outside the mark")
        var a = make("qrc:/Quorvex/widgets/ActionPill.qml", { text: "Ещё", accent: true })
        same(a, 3, 20, "#2A1E0E", "accent fill")
        same(a, 0, 20, "#E8A33D", "accent border")
        a.focused = true
        same(a, 0, 20, "#F2B457", "focus wins over accent")
    }

    function test_scroll_edges() {
        var e = make("qrc:/Quorvex/widgets/ScrollEdges.qml", { width: 400, height: 300, ramp: 48, band: 30, gutter: 14, inset: 1 })
        compare(findChild(e, "top_strip").x, 1)
        compare(findChild(e, "top_strip").width, 384)
        same(e, 10, 1, "#FFFFFF", "nothing hidden, no band")
        e.hidden_above = 24
        var c = px(e, 10, 1)
        verify(near(c.r * 255, 255 - 0.46 * 247, 6), "half strength at the edge: " + c)
        e.hidden_above = 500
        c = px(e, 10, 1)
        verify(near(c.r * 255, 255 - 0.92 * 247, 8), "full strength: " + c)
        e.flash_top = true
        tryCompare(e, "flash_top", false, 1000)
        tryCompare(e, "top_glow", 0, 1000)
    }

    function test_radio_row_and_sheet_choice() {
        var r = make("qrc:/Quorvex/widgets/RadioRow.qml", { label: "Русский", width: 300, selected: true })
        same(r, 20, 4, "#2A1E0E", "selected background")
        same(r, 0, 20, "#E8A33D", "selected border")
        same(r, 21, 20, "#E8A33D", "the dot")
        r.focused = true
        same(r, 0, 20, "#F2B457")
        r.selected = false
        r.focused = false
        same(r, 20, 4, "#0E1117")
        var s = make("qrc:/Quorvex/screens/start/SheetChoice.qml", { label: "English", width: 416, selected: true })
        compare(s.height, 52)
        same(s, 200, 4, "#2A1E0E")
        same(s, 0, 26, "#E8A33D")
        s.selected = false
        same(s, 200, 4, "#0B0E12")
    }

    function test_wordmark_and_glyph() {
        var w = make("qrc:/Quorvex/widgets/Wordmark.qml", { size: 11 })
        compare(w.width, 65.12)
        tryCompare(w, "status", Image.Ready)
        var g = make("qrc:/Quorvex/widgets/Glyph.qml", { source: "qrc:/Quorvex/assets/glyphs/a.svg" })
        compare(g.width, 28)
        tryCompare(g, "status", Image.Ready)
        same(g, 4, 14, "#3BAF6A", "the A glyph's face")
    }

    // The controller pictures drawn at 100 px: rim, ring, face and letter of the round buttons,
    // the key, its lighter edge and the dark bars of the Menu button, and the clear corners.
    function test_controller_glyph_colours() {
        var cases = [
            { name: "a", at: [[50, 5, "#4BDC86"], [50, 10, "#33945A"], [22, 50, "#3BAF6A"], [50, 58, "#08120B"], [2, 2, "transparent"]] },
            { name: "x", at: [[50, 5, "#5EA7F3"], [50, 10, "#3F71A6"], [22, 50, "#4B85C2"], [50, 50, "#08111C"], [2, 2, "transparent"]] },
            { name: "menu", at: [[50, 21, "#C8CED7"], [50, 30, "#9DA2AA"], [14, 50, "#9DA2AA"], [50, 50, "#0B0E12"],
                                 [50, 10, "transparent"], [2, 50, "transparent"]] },
        ]
        for (var i = 0; i < cases.length; ++i) {
            var g = make("qrc:/Quorvex/widgets/Glyph.qml", { source: "qrc:/Quorvex/assets/glyphs/" + cases[i].name + ".svg",
                                                             size: 100, x: 110 * i })
            tryCompare(g, "status", Image.Ready)
            var img = grabImage(g)
            for (var k = 0; k < cases[i].at.length; ++k) {
                var p = cases[i].at[k]
                var got = img.pixel(p[0], p[1])
                if (p[2] === "transparent")
                    verify(Qt.colorEqual(got, "white"), cases[i].name + " clear at " + p[0] + "," + p[1] + ": " + got)
                else
                    verify(Qt.colorEqual(got, p[2]), cases[i].name + " at " + p[0] + "," + p[1] + ": " + got + " != " + p[2])
            }
        }
    }
}
