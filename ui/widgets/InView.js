// Keeps a focused element in view: each scroll area around it moves the least that shows it
// whole (to its top when it is taller than the view), and no further than its content goes.
.pragma library

function fit(at, size, pos, view, origin, extent) {
    var want = pos
    if (at < pos || size > view) want = at
    else if (at + size > pos + view) want = at + size - view
    return Math.max(origin, Math.min(origin + Math.max(0, extent - view), want))
}

// The scroll areas around `item`, innermost first, each with the child of it that holds `item`.
function areas(item) {
    var out = []
    var child = item
    for (var p = item.parent; p; child = p, p = p.parent) {
        // A scroll area holds its content in `contentItem`; a control's own content item is no scroll.
        if (p.contentItem !== child || p.contentY === undefined || p.contentHeight === undefined) continue
        out.push({ area: p, child: child })
    }
    return out
}

// `margin` is how far inside `item` the part that must show starts (a ring's faint outer edge
// may go under the view's edge). With `hidden_only` an area that already shows that part
// whole stays where it is, even where its fading edges lie over it. With `from_top` each area
// is fitted from its top, as a page that opens: the least move from there that shows the part.
function reveal(item, margin, hidden_only, from_top) {
    margin = margin || 0
    var found = areas(item)
    for (var i = 0; i < found.length; ++i) {
        var p = found[i].area, child = found[i].child
        // Not laid out yet: there is no view to fit into.
        if (p.width <= 0 || p.height <= 0) continue
        // An area may keep room between the element and its edges (`focus_margin`); the ring
        // goes 5 outside the element.
        var m = p.focus_margin > 0 ? 5 - p.focus_margin : margin
        var at_y = from_top ? p.originY : p.contentY
        var at_x = from_top ? p.originX : p.contentX
        if (hidden_only) {
            var s = item.mapToItem(child, margin, margin, item.width - 2 * margin, item.height - 2 * margin)
            if (s.y >= at_y && s.y + s.height <= at_y + p.height && s.x >= at_x && s.x + s.width <= at_x + p.width) {
                if (p.contentY !== at_y) p.contentY = at_y
                if (p.contentX !== at_x) p.contentX = at_x
                continue
            }
        }
        var r = item.mapToItem(child, m, m, item.width - 2 * m, item.height - 2 * m)
        // An area whose last stops have blocks without a stop under them (`focus_tail`, where
        // that last row starts) shows those blocks too once the focus reaches the row, as far as
        // the view holds them under the element.
        var h = r.height
        if (p.focus_tail >= 0 && r.y + r.height > p.focus_tail) h = Math.max(h, p.contentHeight - r.y)
        var y = fit(r.y, h, at_y, p.height, p.originY, p.contentHeight)
        var x = fit(r.x, r.width, at_x, p.width, p.originX, p.contentWidth)
        if (y !== p.contentY) p.contentY = y
        if (x !== p.contentX) p.contentX = x
    }
}
