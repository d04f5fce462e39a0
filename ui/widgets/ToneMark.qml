// A status mark by tone: solid red, yellow or green disc with a dark sign.
import QtQuick

ToneDisc {
    color: tone === "error" ? "#F2604C" : tone === "warn" ? "#ECCC54" : "#4BDE87"
    glyph: tone === "error" ? "✕" : tone === "warn" ? "!" : "✓"
}
