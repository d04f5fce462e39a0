// The finish wrappers' mode chip. A library function, because the first step destroys the
// wrapper that asked (its condition no longer holds) and the steps must still run to the end.
.pragma library

function toggleMode(q) {
    var mouse = !q.mode
    q.mode = mouse
    q.focus_index = 0
    q.mode_changed(!mouse)
}
