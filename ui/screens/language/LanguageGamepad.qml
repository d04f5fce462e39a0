// The first screen in the gamepad look: the game's title and two big tiles, Russian and
// English. A tile press picks its language and moves on (through the root's activate).
import QtQuick
import QtQuick.Layouts
import Quorvex
import "../../Assets.js" as Assets
import "../../Nav.js" as Nav

Item {
    id: screen
    // Nothing shows the focus while a layer covers the screen.
    readonly property int focus_at: Nav.screenFocus(typeof root === "undefined" ? null : root, qv)
    readonly property real content_width: width - 192
    readonly property real tile_width: (width - 206) / 2

    implicitHeight: blocks.height
    Layout.minimumHeight: blocks.height

    function pick(stop) {
        qv.focus_index = stop
        root.activate()
    }

    Column {
        id: blocks
        x: 96
        y: (screen.height - height) / 2
        width: screen.content_width
        spacing: 44

        Column {
            objectName: "header_block"
            width: parent.width
            spacing: 14
            Wordmark {
                size: 13
                Accessible.role: Accessible.Graphic
            }
            Text {
                objectName: "title"
                width: parent.width
                text: qv.game_name
                font.family: "Manrope"
                font.pixelSize: 54
                font.weight: 800
                font.letterSpacing: -0.54
                color: "#F2F3F5"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "greeting"
                width: parent.width
                text: qv.w.language_greeting
                font.family: "Golos Text"
                font.pixelSize: 19
                color: "#A2A8B2"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        Column {
            objectName: "lower_block"
            width: parent.width
            spacing: 14
            Item {
                width: parent.width
                height: 104
                LanguageTile {
                    objectName: "tile_ru"
                    x: 0
                    width: screen.tile_width
                    title: "Продолжить на русском"
                    sub: "Определён по системе"
                    glyph: Assets.glyph_a
                    chosen: qv.lang === "ru"
                    focused: screen.focus_at === 0
                    show_glyph: qv.show_glyphs
                    onTapped: screen.pick(0)
                    onDragged: qv.focus_index = 0
                }
                LanguageTile {
                    objectName: "tile_en"
                    x: screen.tile_width + 14
                    width: screen.tile_width
                    title: "Continue in English"
                    sub: "Installer interface only"
                    glyph: Assets.glyph_x
                    chosen: qv.lang === "en"
                    focused: screen.focus_at === 1
                    show_glyph: qv.show_glyphs
                    onTapped: screen.pick(1)
                    onDragged: qv.focus_index = 1
                }
            }
            Text {
                objectName: "note"
                width: parent.width
                text: qv.w.language_note
                font.family: "Golos Text"
                font.pixelSize: 15
                color: "#6C737F"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
