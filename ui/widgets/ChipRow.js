// Widths of rows of chips. One rule for every row: a chip never goes below its minimum; a row
// whose minimums do not fit comes out wider than it was given, and its holder scrolls it (what
// fits elides inside the chips).
.pragma library

// Cells that all have stretch 0: each starts at its preferred width, the row's spare width is
// shared equally, and a shortfall is taken equally (a box layout with no stretch anywhere treats
// its cells as equals).

function share(preferred, minimum, total, spacing) {
    var n = preferred.length
    if (n === 0) return []
    var w = preferred.slice()
    var free = total - spacing * (n - 1)
    for (var i = 0; i < n; ++i) free -= w[i]
    if (free >= 0) {
        for (var j = 0; j < n; ++j) w[j] += free / n
        return w
    }
    // Take the shortfall in equal parts from the cells still above their minimum.
    var open = []
    for (var k = 0; k < n; ++k) open.push(true)
    var left = -free
    for (var round = 0; round < n && left > 1e-9; ++round) {
        var count = 0
        for (var a = 0; a < n; ++a) if (open[a]) ++count
        if (count === 0) break
        var each = left / count
        for (var b = 0; b < n; ++b) {
            if (!open[b]) continue
            var take = Math.min(each, w[b] - minimum[b])
            w[b] -= take
            left -= take
            if (w[b] - minimum[b] <= 1e-9) open[b] = false
        }
    }
    return w
}

// Widths of a row of cells that keep their preferred widths while they fit; when the row is
// short, the widest cells give way first (down to a common cap), none below its minimum.
function giveWay(preferred, minimum, total, spacing) {
    var n = preferred.length
    var free = total - spacing * Math.max(0, n - 1)
    var sum = 0
    for (var i = 0; i < n; ++i) sum += preferred[i]
    if (sum <= free) return preferred.slice()
    var sorted = preferred.slice().sort(function (a, b) { return a - b })
    var cap = 0
    for (var k = 0; k < n; ++k) {
        cap = free / (n - k)
        if (sorted[k] > cap) break
        free -= sorted[k]
    }
    var w = []
    for (var j = 0; j < n; ++j) w.push(Math.max(minimum[j], Math.min(preferred[j], cap)))
    return w
}

function offsets(widths, spacing) {
    var out = []
    var x = 0
    for (var i = 0; i < widths.length; ++i) {
        out.push(x)
        x += widths[i] + spacing
    }
    return out
}
