// Addresses of the window's own pictures.
.pragma library

var glyph_a = "qrc:/Quorvex/assets/glyphs/a.svg"
var glyph_b = "qrc:/Quorvex/assets/glyphs/b.svg"
var glyph_x = "qrc:/Quorvex/assets/glyphs/x.svg"
var glyph_y = "qrc:/Quorvex/assets/glyphs/y.svg"
var glyph_menu = "qrc:/Quorvex/assets/glyphs/menu.svg"

// An SVG of the module drawn with every currentColor as `rrggbb` (no "#").
function tinted(path, rrggbb) {
    return "image://tint/" + rrggbb + "/" + path
}

var icon_gamepad = "assets/icons/gamepad-2.svg"
var icon_mouse = "assets/icons/mouse-pointer-2.svg"

var glow_amber = "qrc:/Quorvex/assets/glows/spark-amber.svg"
var glow_coral = "qrc:/Quorvex/assets/glows/spark-coral.svg"
var banner = "qrc:/Quorvex/assets/banner/hero.svg"
