// A status dot by tone: "ok" is a dark green disc with a light check.
import QtQuick

ToneDisc {
    color: tone === "error" ? "#F2604C" : tone === "warn" ? "#ECCC54" : "#12301F"
    glyph: tone === "error" ? "✕" : tone === "warn" ? "!" : "✓"
    glyph_color: tone === "ok" ? "#4BDE87" : "#0B0E12"
    glyph_family: tone === "ok" ? "Golos Text" : "Manrope"
    glyph_weight: tone === "ok" ? 400 : 800
}
