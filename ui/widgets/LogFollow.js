// Keeping a log view on its newest line: one algorithm for both looks, over plain numbers.
// Offsets are the content's position in the view: 0 shows its top, scrolling down goes negative.
.pragma library
.import "../Nav.js" as Nav

// A count as the window holds it: whole, within 32 bits, 0 for what is not a number.
function sat(v) { return Nav.sat(v) }

// Lines already removed from the model's front.
function dropped(total, rows) { return sat(Math.max(0, total - rows)) }

// Every line the install has produced, as far as anyone knows.
function totalLines(total, rows) { return Math.max(total, rows) }

// Rows stacked without spacing, gathered at the bottom of a view they do not fill.
function contentHeight(viewH, rows, rowH, pad) { return Math.max(viewH, pad + rowH * rows) }
function rowY(index, rows, contentH, rowH, padBottom) { return contentH - padBottom - rowH * (rows - index) }

// How far the content reaches below the visible part.
function tailGap(vy, contentH, viewH) { return Math.max(0, vy + contentH - viewH) }

// Within 4 px of the newest line counts as there; what is not a number does not.
function atTail(gap) { return gap <= 4 }

// The offset that shows the newest line, or the top when the content fits.
function toTail(viewH, contentH) { return Math.min(0, viewH - contentH) }
function tailOffset(primed, viewH, contentH) { return primed ? toTail(viewH, contentH) : 0 }

// The average height of a row, measured on the content once it overflows.
function rowPitch(primed, rows, viewH, contentH, pad) {
    return primed && rows > 0 && contentH > viewH ? (contentH - pad) / rows : 0
}

// The offset that keeps the rows on screen in place after `droppedNow - seen` more rows left the
// front: the content moves down by what they took, never past either end.
function heldOffset(vy, pitch, droppedNow, seen, viewH, contentH) {
    var shifted = vy + Math.fround(pitch * (droppedNow - seen))
    var lower = viewH - contentH
    var v = isNaN(lower) ? shifted : Math.max(shifted, lower)
    return Math.min(v, 0)
}

// A poll appends before it trims and counts: while rows have arrived ahead of the count, the
// count of dropped rows falls for a moment without any row coming back at the front.
function aheadOfCount(droppedNow, seen, rowsNow, rowsSeen) { return droppedNow < seen && rowsNow > rowsSeen }

// Lines arrived since the view stopped following.
function hasNewer(following, atLeave, total) { return !following && atLeave < total }
