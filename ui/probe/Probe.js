// The input-check window's key table: the name each key press is listed under, and which of
// the navigation inputs it ticks off. Keys outside the table go by their own text.
.pragma library

var table = [
    [Qt.Key_Return, "Enter", "enter"],
    [Qt.Key_Enter, "Enter", "enter"],
    [Qt.Key_Escape, "Escape", "escape"],
    [Qt.Key_Tab, "Tab", "tab"],
    [Qt.Key_Backtab, "Shift+Tab", "backtab"],
    [Qt.Key_Up, "↑ Up", "up"],
    [Qt.Key_Down, "↓ Down", "down"],
    [Qt.Key_Left, "← Left", "left"],
    [Qt.Key_Right, "→ Right", "right"],
    [Qt.Key_Backspace, "Backspace", ""],
    [Qt.Key_Delete, "Delete", ""],
    [Qt.Key_Home, "Home", ""],
    [Qt.Key_End, "End", ""],
    [Qt.Key_PageUp, "PageUp", ""],
    [Qt.Key_PageDown, "PageDown", ""],
    [Qt.Key_Space, "Space", "space"],
]

function row(key) {
    for (var i = 0; i < table.length; ++i)
        if (table[i][0] === key) return table[i]
    return null
}

// Modifiers are not consulted: Tab with Shift held is still "Tab" unless it arrives as Backtab.
function keyName(key, text) {
    var r = row(key)
    return r ? r[1] : text
}

// The navigation input a key ticks off ("" for none).
function seenFlag(key) {
    var r = row(key)
    return r ? r[2] : ""
}
