// The shared widgets side by side, in the look the contract's `mode` names.
import QtQuick
import Quorvex
import "qrc:/Quorvex/Assets.js" as Assets

Item {
    width: 1280
    height: 800
    readonly property bool mouse: qv.mode

    Column {
        x: 32
        y: 28
        spacing: 18
        Row {
            spacing: 24
            Wordmark { size: mouse ? 11 : 13 }
            Text { text: mouse ? "mouse look" : "gamepad look"; color: "#6C737F"; font.pixelSize: 13 }
        }
        Row {
            spacing: 16
            PrimaryButton { text: "Установить"; width: 180; compact: mouse }
            PrimaryButton { text: "Next"; width: 140; compact: mouse; focused: true }
            SecondaryButton { text: "Назад"; compact: mouse }
            SecondaryButton { text: "Browse…"; compact: mouse; focused: true }
            GlyphButton { glyph: Assets.glyph_b; text: "Назад" }
            GlyphButton { glyph: Assets.glyph_x; text: "Change folder"; focused: true }
            GlyphButton { glyph: Assets.glyph_menu; text: "Menu"; show_glyph: false }
        }
        Row {
            spacing: 16
            ActionPill { text: "Открыть"; accent: true }
            ActionPill { text: "Details"; glyph: Assets.glyph_y; glyph_size: 24; show_glyph: true; pill_height: 42 }
            ActionPill { text: "Focused"; focused: true }
            TailPill { text: "К последней строке"; height: mouse ? 30 : 44; font_size: mouse ? 12 : 15; side_gap: mouse ? 12 : 18 }
            TailPill { text: "Newest"; height: 30; font_size: 12; side_gap: 12; focused: true }
        }
        Row {
            spacing: 20
            Mark {}
            Mark { checked: true }
            Mark { checked: true; locked: true }
            Mark { radio: true }
            Mark { radio: true; checked: true }
            CheckBox { size: mouse ? 20 : 22; glyph_size: mouse ? 13 : 14 }
            CheckBox { size: mouse ? 20 : 22; glyph_size: mouse ? 13 : 14; highlighted: true }
            CheckBox { size: mouse ? 20 : 22; glyph_size: mouse ? 13 : 14; checked: true }
            ToneDot { tone: "ok" }
            ToneDot { tone: "warn" }
            ToneDot { tone: "error" }
            ToneDot { tone: "info" }
            ToneMark { tone: "ok"; size: mouse ? 30 : 40; glyph_size: mouse ? 15 : 20 }
            ToneMark { tone: "warn"; size: mouse ? 30 : 40; glyph_size: mouse ? 15 : 20 }
            ToneMark { tone: "error"; size: mouse ? 30 : 40; glyph_size: mouse ? 15 : 20 }
            Glyph { source: Assets.glyph_a; size: 52 }
            Glyph { source: Assets.glyph_b; size: 52 }
            Glyph { source: Assets.glyph_x; size: 52 }
            Glyph { source: Assets.glyph_y; size: 52 }
            Glyph { source: Assets.glyph_menu; size: 52 }
        }
        Rectangle {
            width: 700
            height: 190
            color: "#0B0E12"
            radius: 10
            Column {
                x: 14
                y: 10
                width: 672
                Repeater {
                    model: [["12:00:01", "Распаковка base/0001.zst", "active"], ["12:00:02", "Checked 128 chunks", "ok"],
                            ["12:00:03", "Disk is almost full", "warn"], ["12:00:04", "Chunk 17 is corrupt", "error"],
                            ["", "no stamp, info tone", "info"], ["12:00:05", "muted line that is long enough to be cut with an ellipsis at the end of the line", "muted"]]
                    delegate: Loader {
                        width: 672
                        sourceComponent: mouse ? mouseLine : padLine
                        property var d: modelData
                    }
                }
            }
            Component { id: mouseLine; RichLogLineMouse { stamp: d[0]; text: d[1]; tone: d[2] } }
            Component { id: padLine; RichLogLineGamepad { stamp: d[0]; text: d[1]; tone: d[2] } }
            ScrollEdges { anchors.fill: parent; edge_color: "#0B0E12"; band: 22; ramp: 36; gutter: 14; inset: 1; hidden_above: 18; hidden_below: 60 }
        }
        Row {
            spacing: 16
            RadioRow { width: 360; label: "Русский"; hint: "по системе"; selected: true }
            RadioRow { width: 360; label: "English"; hint: ""; focused: true }
        }
        Row {
            spacing: 16
            Column {
                spacing: 8
                StatValue { text: "42 GB"; tone: "ok"; font.family: mouse ? "Golos Text" : "Manrope"; font.pixelSize: mouse ? 13 : 26; font.weight: mouse ? 600 : 700 }
                StatValue { text: "—"; font.pixelSize: 26 }
            }
            ChromeDivider { width: 300; height: 1; anchors.verticalCenter: parent.verticalCenter }
            Rectangle {
                width: 120; height: 48; color: "#191D24"; radius: 8
                FocusHalo { x: -5; y: -5; width: parent.width + 10; height: parent.height + 10; target_radius: 8 }
            }
            Text { text: "Golos Text Съешь же ещё · JetBrains Mono"; color: "#F2F3F5"; font.pixelSize: 15 }
            Text { text: "Manrope 800 Установка"; color: "#F2F3F5"; font.family: "Manrope"; font.weight: 800; font.pixelSize: 22 }
        }
    }
}
