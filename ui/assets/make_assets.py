#!/usr/bin/python3
"""Draws the window's own pictures: the wordmark (the product name's letters in Manrope
ExtraBold, as outlines), the controller-button glyphs and the window icon (rendered to its 256 x 256 picture by the program). Run with Debian's
python3 (fontTools); the outputs are committed next to this script."""
import os
from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

HERE = os.path.dirname(os.path.abspath(__file__))
MANROPE = "/usr/share/fonts/truetype/manrope/Manrope-ExtraBold.ttf"
font = TTFont(MANROPE)
glyphs = font.getGlyphSet()
cmap = font.getBestCmap()
upm = font["head"].unitsPerEm


def outline(ch, x, baseline, scale):
    """SVG path of one letter, placed with its origin at (x, baseline), y pointing down."""
    name = cmap[ord(ch)]
    pen = SVGPathPen(glyphs)
    glyphs[name].draw(TransformPen(pen, (scale, 0, 0, -scale, x, baseline)))
    return pen.getCommands(), glyphs[name].width * scale


def letters(text, height, tracking=0.0):
    """Paths of `text` whose capitals are `height` high, starting at x 0 with the baseline at height."""
    cap = font["OS/2"].sCapHeight or upm * 0.7
    scale = height / cap
    x = 0.0
    out = []
    for ch in text:
        d, adv = outline(ch, x, height, scale)
        out.append(d)
        x += adv + tracking * height
    return out, x - tracking * height


def write(path, text):
    with open(os.path.join(HERE, path), "w", encoding="utf-8") as f:
        f.write(text)


# Wordmark: seven letters in a 7345 x 1240 box, filled with the current colour.
paths, width = letters("QUORVEX", 1000, 0.08)
box_w, box_h = 7345, 1240
sx = box_w / width
body = "".join(f'<path d="{d}"/>' for d in paths)
write("wordmark.svg",
      f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {box_w} {box_h}" fill="currentColor">'
      f'<g transform="translate(0 {(box_h - 1000 * 1.0) / 2 + 0:.1f}) scale({sx:.5f} 1)">{body}</g></svg>\n')


def button_glyph(name, fill, letter, ink="#0B0E12"):
    d, w = letters(letter, 40)
    dd = d[0]
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">'
            f'<circle cx="50" cy="50" r="46" fill="{fill}"/>'
            f'<circle cx="50" cy="50" r="46" fill="none" stroke="#0B0E12" stroke-opacity="0.25" stroke-width="4"/>'
            f'<g transform="translate({50 - w / 2:.2f} 30)" fill="{ink}"><path d="{dd}"/></g></svg>\n')


def face_button(letter, rim, ring, face, ink):
    """A round face button in three tones: a bright rim, a thin darker ring, the face inside."""
    d, w = letters(letter, 40)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">'
            f'<circle cx="50" cy="50" r="47" fill="{rim}"/>'
            f'<circle cx="50" cy="50" r="41" fill="{ring}"/>'
            f'<circle cx="50" cy="50" r="38" fill="{face}"/>'
            f'<g transform="translate({50 - w / 2:.2f} 30)" fill="{ink}"><path d="{d[0]}"/></g></svg>\n')


write("glyphs/a.svg", face_button("A", "#4BDC86", "#33945A", "#3BAF6A", "#08120B"))
write("glyphs/b.svg", button_glyph("b", "#F2604C", "B"))
write("glyphs/x.svg", face_button("X", "#5EA7F3", "#3F71A6", "#4B85C2", "#08111C"))
write("glyphs/y.svg", button_glyph("y", "#ECCC54", "Y"))
# Menu: a light grey key with a lighter edge and three dark bars across its middle.
write("glyphs/menu.svg",
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">'
      '<rect x="5" y="20" width="90" height="60" rx="30" fill="#C8CED7"/>'
      '<rect x="8" y="23" width="84" height="54" rx="27" fill="#9DA2AA"/>'
      '<g fill="#0B0E12"><rect x="30" y="37" width="40" height="6" rx="3"/>'
      '<rect x="30" y="47" width="40" height="6" rx="3"/><rect x="30" y="57" width="40" height="6" rx="3"/></g>'
      '</svg>\n')

# Window icon: an amber Q on a dark rounded square.
qd, qw = letters("Q", 140)
write("icons/window.svg",
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 256 256">'
      '<rect x="8" y="8" width="240" height="240" rx="52" fill="#13161B"/>'
      '<rect x="8" y="8" width="240" height="240" rx="52" fill="none" stroke="#E8A33D" stroke-width="8"/>'
      f'<g transform="translate({128 - qw / 2:.2f} 50)" fill="#E8A33D"><path d="{qd[0]}"/></g></svg>\n')
