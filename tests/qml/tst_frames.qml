// The two frames: their label and routing tables, the step rail and dots, focus flags, and a
// few geometry probes at both window sizes.
import QtQuick
import QtQuick.Layouts
import QtTest
import Quorvex
import "qrc:/Quorvex/frames/Frame.js" as Frame

TestCase {
    id: tc
    name: "Frames"
    width: 1280
    height: 800
    when: windowShown

    Component { id: gamepadC; Root { width: 1280; height: 800 } }
    Component { id: mouseC; Root { width: 1024; height: 640 } }
    property var r

    function init() {
        bench.reset()
    }
    function open(mouse) {
        if (mouse) bench.set("mode", true)
        var w = named()
        w.mode_large = "Large"
        w.mode_mouse = "Mouse"
        bench.set("w", w)
        r = createTemporaryObject(mouse ? mouseC : gamepadC, tc.parent)
        r.clock = function() { return tc.now }
        bench.calls()
        return frame()
    }
    function frame() {
        return findChild(r, qv.mode ? "layer_frame_mouse" : "layer_frame_gamepad").item
    }
    function part(name) {
        var l = findChild(frame(), name)
        return l && l.item !== undefined ? l.item : l
    }
    function at(item) { return item.mapToItem(r, 0, 0) }
    // Captions named by their field, so a table reads as the field each label shows.
    function named() {
        var w = {}
        var fields = ["action_abort", "action_save_log", "action_back", "action_continue", "action_details", "action_details_hide",
                      "action_exit", "action_install", "action_next", "action_quit", "action_stop",
                      "action_verify_install", "hint_focus", "hint_installing", "hint_language", "step_of", "step_prefix"]
        for (var i = 0; i < fields.length; ++i) w[fields[i]] = fields[i]
        return w
    }
    function state(kind, stage, extra) {
        var q = { screen_kind: kind, install_stage: stage, log_open: false, verify_first: false, w: named(),
                  at: 0, total_steps: 8 }
        for (var k in extra) q[k] = extra[k]
        return q
    }

    function test_label_tables() {
        // kind, stage, extra, blocked, mouse primary, mouse secondary, gamepad primary, gamepad secondary
        var cases = [
            ["language", 0, {}, false, "action_continue", "action_quit", "", ""],
            ["blocks", 0, {}, false, "action_next", "action_back", "action_next", "action_back"],
            ["components", 0, {}, false, "action_next", "action_back", "action_next", "action_back"],
            ["settings", 0, {}, false, "action_next", "action_back", "action_next", "action_back"],
            ["destination", 0, {}, false, "action_next", "action_back", "action_next", "action_back"],
            ["ready", 0, {}, true, "", "action_back", "", "action_back"],
            ["ready", 0, {}, false, "action_install", "action_back", "action_install", "action_back"],
            ["ready", 0, { verify_first: true }, false, "action_verify_install", "action_back",
             "action_verify_install", "action_back"],
            ["install", 3, {}, false, "action_details", "action_abort", "action_details", "action_stop"],
            ["install", 3, { log_open: true }, false, "action_details_hide", "action_abort", "action_details_hide", "action_stop"],
            ["install", 0, {}, false, "action_details", "action_abort", "action_details", "action_stop"],
            ["install", 6, {}, false, "action_details", "action_abort", "action_details", "action_stop"],
            ["install", 5, {}, false, "action_continue", "action_details", "action_continue", "action_details"],
            ["install", 5, { log_open: true }, false, "action_continue", "action_details_hide", "action_continue", "action_details_hide"],
            ["language", 2, {}, false, "", "action_abort", "", "action_stop"],
            ["blocks", 4, {}, false, "", "action_abort", "action_next", "action_stop"],
            ["components", 1, {}, false, "action_next", "action_abort", "action_next", "action_stop"],
            ["ready", 2, {}, false, "action_install", "action_abort", "action_install", "action_stop"],
            ["elsewhere", 0, {}, false, "", "action_back", "", "action_back"],
            ["elsewhere", 3, {}, false, "", "action_abort", "", "action_stop"],
            ["", 5, {}, false, "", "action_back", "", "action_back"],
        ]
        for (var i = 0; i < cases.length; ++i) {
            var c = cases[i]
            var q = state(c[0], c[1], c[2])
            var got = [Frame.mousePrimaryLabel(q, c[3]), Frame.mouseSecondaryLabel(q),
                       Frame.gamepadPrimaryLabel(q, c[3]), Frame.gamepadSecondaryLabel(q)]
            compare(got, c.slice(4), "case " + i + " " + c[0] + "/" + c[1])
        }
        var empty = state("components", 0, {})
        empty.w.action_next = ""
        compare(Frame.mousePrimaryLabel(empty, false), "", "an empty caption is no button")
    }

    function test_title_and_caption() {
        var cases = [
            [{ at: 0, total_steps: 3 }, "step_prefix 1 step_of 3"],
            [{ at: 3, total_steps: 3 }, "step_prefix 4 step_of 3"],
            [{ at: 0, total_steps: 0 }, "step_prefix 1 step_of 0"],
            [{ at: 2147483647, total_steps: 1 }, "step_prefix 2147483647 step_of 1"],
        ]
        for (var i = 0; i < cases.length; ++i)
            compare(Frame.stepTitle(state("ready", 0, cases[i][0])), cases[i][1])
        var bare = state("ready", 0, { at: 0, total_steps: 3 })
        bare.w.step_prefix = ""
        bare.w.step_of = ""
        compare(Frame.stepTitle(bare), " 1  3", "the separators stay")
        compare(Frame.footerCaption(state("language", 3, {})), "hint_installing")
        compare(Frame.footerCaption(state("language", 0, {})), "hint_language")
        compare(Frame.footerCaption(state("install", 5, {})), "hint_focus")
        compare(Frame.footerCaption(state("ready", 0, {})), "hint_focus")
    }

    // Each click a decision of its own, made long after the one before: not a double-click.
    property real now: 100000
    function click(name) {
        var b = part(name)
        verify(b, name + " exists")
        now += 10000
        mouseClick(b)
        return bench.calls()
    }
    function setAll(s) { for (var k in s) bench.set(k, s[k]) }

    function test_mouse_routing() {
        open(true)
        var cases = [
            [{ screen_kind: "language" }, "primary_button", ["confirmed", "next_screen"]],
            [{ screen_kind: "language" }, "back_button", ["quit"]],
            [{ screen_kind: "ready" }, "primary_button", ["install_requested"]],
            [{ screen_kind: "components", at: 2 }, "primary_button", ["next_screen"]],
            [{ screen_kind: "components", at: 2 }, "back_button", ["prev_screen"]],
            [{ screen_kind: "settings", at: 3 }, "primary_button", ["next_screen"]],
            [{ screen_kind: "install", install_stage: 3 }, "primary_button", ["toggle_log"]],
            [{ screen_kind: "install", install_stage: 3 }, "back_button", ["quit"]],
            [{ screen_kind: "install", install_stage: 5 }, "primary_button", ["next_screen"]],
            [{ screen_kind: "install", install_stage: 5 }, "back_button", ["toggle_log"]],
        ]
        for (var i = 0; i < cases.length; ++i) {
            bench.set("screen_kind", "destination")
            bench.set("install_stage", 0)
            bench.set("at", 0)
            setAll(cases[i][0])
            bench.calls()
            compare(click(cases[i][1]), cases[i][2], "case " + i)
        }
        bench.set("screen_kind", "components")
        compare(click("close_button"), ["quit"])
        compare(click("mode_button"), ["mode_changed(true)"])
        compare(qv.mode, false)
        compare(qv.focus_index, 0)
        verify(findChild(r, "layer_frame_gamepad").item, "the other frame takes over")
    }

    function test_gamepad_routing() {
        open(false)
        var cases = [
            [{ screen_kind: "ready" }, "primary_button", ["install_requested"]],
            [{ screen_kind: "settings", at: 3 }, "primary_button", ["next_screen"]],
            [{ screen_kind: "components", at: 2 }, "secondary_button", ["prev_screen"]],
            [{ screen_kind: "install", install_stage: 2 }, "primary_button", ["toggle_log"]],
            [{ screen_kind: "install", install_stage: 2 }, "secondary_button", ["quit"]],
            [{ screen_kind: "install", install_stage: 5 }, "primary_button", ["next_screen"]],
            [{ screen_kind: "install", install_stage: 5 }, "secondary_button", ["toggle_log"]],
            [{ screen_kind: "blocks", at: 1 }, "exit_glyph_button", ["quit"]],
        ]
        for (var i = 0; i < cases.length; ++i) {
            bench.set("screen_kind", "destination")
            bench.set("install_stage", 0)
            bench.set("at", 0)
            setAll(cases[i][0])
            bench.calls()
            compare(click(cases[i][1]), cases[i][2], "case " + i)
        }
        bench.set("screen_kind", "language")
        bench.set("at", 0)
        compare([part("primary_button"), part("secondary_button"), part("exit_glyph_button")], [null, null, null],
                "the language screen's footer has no buttons")
        now += 10000
        mouseClick(findChild(frame(), "mode_button"))
        compare(bench.calls(), ["mode_changed(false)"])
        compare(qv.mode, true)
        verify(findChild(r, "layer_frame_mouse").item)
    }

    function test_mouse_geometry() {
        open(true)
        bench.set("screen_kind", "components")
        bench.set("at", 2)
        var area = findChild(frame(), "page_area")
        compare([at(area).x, at(area).y, area.width, area.height], [196, 40, 828, 540])
        var bar = findChild(frame(), "bottom_bar")
        compare([at(bar).x, at(bar).y, bar.width, bar.height], [196, 580, 828, 60])
        var box = findChild(frame(), "screen_box")
        compare([at(box).x, at(box).y, box.width, box.height], [220, 64, 780, 492])
        var p = part("primary_button"), b = part("back_button")
        compare([at(p).x + p.width, at(p).y, p.height], [1024 - 16, 592, 38])
        compare(at(b).x + b.width, at(p).x - 10)
        compare(p.width, p.implicitWidth)
        var close = findChild(frame(), "close_button"), mode = findChild(frame(), "mode_button")
        compare([at(close).x, at(close).y, close.width], [990, 7, 26])
        compare([at(mode).x + mode.width, at(mode).y, mode.height], [980, 4, 32])
        bench.set("w", { mode_large: "" })
        compare(mode.width, 48, "icon only without a caption")
        compare(at(mode).x + mode.width, 980)
    }

    function test_mouse_page_scrolls() {
        open(true)
        bench.set("screen_kind", "blocks")
        var page = findChild(frame(), "slot_blocks").item
        var scroll = findChild(frame(), "page_scroll")
        var vbar = findChild(frame(), "page_vbar"), edges = findChild(frame(), "page_edges")
        verify(!vbar.visible, "no bar while everything fits")
        compare([edges.top_strength, edges.bottom_strength], [0, 0])
        page.implicitHeight = 1000
        compare(scroll.contentHeight, 1048)
        compare(page.height, 1000)
        tryVerify(function () { return vbar.visible })
        compare([vbar.width, vbar.height], [14, 540])
        compare(edges.bottom_strength, 1)
        mouseWheel(findChild(frame(), "page_area"), 300, 200, 0, -40)
        compare(scroll.contentY, 16)
        compare(edges.top_strength, 0.5, "half strength after 16 of 32")
        mouseDrag(findChild(frame(), "page_area"), 300, 300, 0, -200)
        compare(scroll.contentY, 16, "no dragging with the pointer")
        page.Layout.minimumWidth = 900
        compare(scroll.contentWidth, 948)
        verify(findChild(frame(), "page_hbar").visible)
        compare(vbar.height, 526, "the bars leave each other room")
    }

    function test_gamepad_geometry() {
        open(false)
        bench.set("screen_kind", "components")
        bench.set("at", 2)
        var title = findChild(frame(), "title_bar"), footer = findChild(frame(), "footer")
        var screens = findChild(frame(), "screens")
        compare([title.y, title.height, screens.y, screens.height, footer.y, footer.height], [0, 56, 56, 668, 724, 76])
        var exit = part("exit_glyph_button"), sec = part("secondary_button"), pri = part("primary_button")
        compare([at(exit).x, at(exit).y, exit.height], [24, 738, 48])
        compare([at(pri).x + pri.width, at(pri).y, pri.height], [1256, 738, 48])
        compare(at(sec).x + sec.width, at(pri).x - 12)
        var caption = findChild(frame(), "footer_caption")
        compare(at(caption).x, 24 + exit.width + 12)
        compare(at(caption).x + caption.width, at(sec).x - 12)
        var dots = findChild(frame(), "step_dots"), mode = findChild(frame(), "mode_button")
        compare(at(dots).x + dots.width, 1256)
        compare(at(mode).x + mode.width, at(dots).x - 20)
        compare(at(findChild(frame(), "title_text")).x, 24 + 76.96 + 20)
        // A screen with a maximum keeps it, and the footer follows it directly.
        var item = findChild(frame(), "components_screen").item
        item.Layout.maximumHeight = 300
        compare([screens.height, footer.y], [300, 356])
        bench.set("at", 0)
        bench.set("screen_kind", "language")
        compare(part("exit_glyph_button"), null)
        compare([at(caption).x, at(caption).x + caption.width], [36, 1280 - 36])
    }

    SignalSpy { id: topSpy; signalName: "flash_topChanged" }
    SignalSpy { id: bottomSpy; signalName: "flash_bottomChanged" }
    function test_gamepad_page_host() {
        open(false)
        bench.set("screen_kind", "blocks")
        bench.set("at", 1)
        var host = findChild(frame(), "page_host").item
        var page = findChild(host, "page_view"), scroll = findChild(host, "page_host_scroll")
        var edges = findChild(host, "page_host_edges")
        compare([at(host).y, host.width, host.height], [56, 1280, 668])
        compare([at(page).x, at(page).y, page.width], [96, 80, 1088])
        compare([page.mouse_look, page.focused_stop], [false, 0])
        page.implicitHeight = 100
        compare(scroll.contentHeight, 148, "a short page is not raised to the view")
        topSpy.target = edges
        bottomSpy.target = edges
        topSpy.clear()
        bottomSpy.clear()
        mouseDrag(host, 600, 300, 0, -120)
        verify(bottomSpy.count > 0, "running into the end flashes the bottom edge")
        tryCompare(scroll, "moving", false, 3000)
        compare(scroll.contentY, 0)
        mouseDrag(host, 600, 300, 0, 120)
        verify(topSpy.count > 0, "and into the top, the top edge")
        tryCompare(scroll, "moving", false, 3000)
        page.implicitHeight = 2000
        compare(edges.bottom_strength, 1)
        bench.set("focus_index", 5)
        compare([page.focused_stop, scroll.contentY], [5, 0], "the focus scrolls nothing")
        page.action("3", 1)
        compare(bench.calls(), ["block_action(3,1)"])
        page.Layout.minimumWidth = 1200
        compare(scroll.contentWidth, 1392)
        compare(page.width, 1200)
    }

    // Through the real root and its frame: a form field whose key looks like a block position
    // reports its form's position, in both looks.
    function test_a_form_field_reports_its_form() {
        for (var look = 0; look < 2; ++look) {
            open(look === 1)
            bench.set("screen_kind", "blocks")
            bench.set("page_focus_count", 2)
            bench.set("page_blocks", [
                { kind: "text", id: "0", text: "x" },
                { kind: "form", id: "1", focus_base: 0, focus_count: 2,
                  items: [{ key: "0", text: "Name" }, { key: "2", text: "Age" }] },
                { kind: "rich-log", id: "2", focus_base: 2, focus_count: 1 },
            ])
            var rows = []
            var all = findChild(frame(), "form_block")
            verify(all, "the form is drawn")
            for (var k = 0; k < all.children.length; ++k)
                if (all.children[k].objectName === "form_row") rows[all.children[k].index] = all.children[k]
            waitForRendering(all)
            mouseClick(rows[1])
            mouseClick(rows[0])
            compare(bench.calls(), ["block_action(1,1)", "block_action(1,0)"], "look " + look)
        }
    }

    function test_rail() {
        open(true)
        bench.set("step_names", ["Language", "About", "Install"])
        var cases = [
            [1, [["#4bde87", "#a2a8b2", 400], ["#e8a33d", "#f2f3f5", 600], ["#333842", "#6c737f", 400]]],
            [3, [["#4bde87", "#a2a8b2", 400], ["#4bde87", "#a2a8b2", 400], ["#4bde87", "#a2a8b2", 400]]],
            [-1, [["#333842", "#6c737f", 400], ["#333842", "#6c737f", 400], ["#333842", "#6c737f", 400]]],
        ]
        for (var c = 0; c < cases.length; ++c) {
            bench.set("at", cases[c][0])
            for (var i = 0; i < 3; ++i) {
                var step = findChild(frame(), "rail_column").children[0].children[i]
                var dot = findChild(step, "step_dot"), text = findChild(step, "step_text")
                compare([String(dot.color), String(text.color), text.font.weight], cases[c][1][i], "at " + cases[c][0] + " step " + i)
            }
        }
        var first = findChild(frame(), "rail_column").children[0].children[0]
        tryVerify(function () { return !isPolishScheduled(first.parent) }, 1000, "the rail is laid out")
        compare([at(first).x, at(first).y, first.width], [20, 60, 158])
        bench.set("step_names", ["A name far too long to fit into the hundred and forty pixels of the rail"])
        verify(findChild(findChild(frame(), "rail_column").children[0].children[0], "step_text").truncated)
        bench.set("step_names", [])
        compare(findChild(frame(), "rail_column").children[0].children.length, 1, "only the repeater is left")
    }

    Component { id: dotsC; StepDots { width: 150; height: 56 } }
    function test_step_dots() {
        var d = createTemporaryObject(dotsC, tc, { total: 3, current: 2 })
        var row = d.children[0]
        var got = []
        for (var i = 0; i < 3; ++i) {
            var cell = row.children[i]
            var dot = cell.children[0]
            got.push([cell.mapToItem(d, 0, 0).x, dot.width, dot.y, String(dot.color)])
        }
        compare(got, [[50, 22, 25, "#333842"], [78, 44, 25, "#e8a33d"], [128, 22, 25, "#333842"]])
        compare(d.implicitWidth, 100)
        var def = createTemporaryObject(dotsC, tc)
        compare(def.implicitWidth, 240, "eight dots, the first current")
        d.current = 4
        compare(d.implicitWidth, 22 * 3 + 12, "no dot is current past the end")
        d.total = 0
        compare([d.implicitWidth, d.implicitHeight], [0, 0])
    }

    function test_focus_flags() {
        open(true)
        bench.set("screen_kind", "components")
        bench.set("component_rows", [{ id: "a" }, { id: "b" }])
        bench.set("at", 2)
        var cases = [[1, [false, false, false]], [2, [true, false, false]], [3, [false, true, false]], [4, [false, false, true]]]
        for (var i = 0; i < cases.length; ++i) {
            bench.set("focus_index", cases[i][0])
            compare([part("primary_button").focused, part("back_button").focused,
                     findChild(frame(), "close_button").border.width === 2], cases[i][1], "mouse stop " + cases[i][0])
        }
        bench.set("mode", false)
        cases = [[2, [true, false, false]], [3, [false, true, false]], [4, [false, false, true]]]
        for (i = 0; i < cases.length; ++i) {
            bench.set("focus_index", cases[i][0])
            compare([part("primary_button").focused, part("secondary_button").focused, part("exit_glyph_button").focused],
                    cases[i][1], "gamepad stop " + cases[i][0])
        }
    }
}
