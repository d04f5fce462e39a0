// What the two frames' bars say and do, by the window's state. Pure functions of the contract
// `q` (and the root's `blocked` flag), so the tables are tested without drawing anything.
.pragma library
.import "../Nav.js" as Nav

function running(q) {
    return q.install_stage > 0 && q.install_stage < 5
}

function logToggleLabel(q) {
    return q.log_open ? q.w.action_details_hide : q.w.action_details
}

// The install screen's primary button opens the log until the run ends, then moves on.
function installPrimaryLabel(q) {
    return q.install_stage === 5 ? q.w.action_continue : logToggleLabel(q)
}

function readyPrimaryLabel(q, blocked) {
    if (blocked) return ""
    return q.verify_first ? q.w.action_verify_install : q.w.action_install
}

// Mouse look, first row that holds. The settings screen reads "Next" like the components
// screen, so a pointer user can go on from it.
function mousePrimaryLabel(q, blocked) {
    switch (q.screen_kind) {
    case "components": case "destination": case "settings": return q.w.action_next
    case "ready": return readyPrimaryLabel(q, blocked)
    case "install": return installPrimaryLabel(q)
    }
    if (running(q)) return ""
    if (q.screen_kind === "language") return q.w.action_continue
    if (q.screen_kind === "blocks") return q.w.action_next
    return ""
}

function mouseSecondaryLabel(q) {
    if (q.screen_kind === "install")
        return q.install_stage === 5 ? logToggleLabel(q) : q.w.action_abort
    if (running(q)) return q.w.action_abort
    if (q.screen_kind === "language") return q.w.action_quit
    return q.w.action_back
}

// Whether the look's frame shows a primary button: the root counts a stop for it only then.
function hasPrimary(q, blocked) {
    switch (q.screen_kind) {
    case "components": case "destination": case "settings": case "install": return true
    case "ready": return !blocked
    case "blocks": return !q.mode || !running(q)
    case "language": return q.mode && !running(q)
    }
    return false
}

// Gamepad look: the language screen has no buttons (a tile press moves on); the settings
// screen gets the forward stop the root gives it.
function gamepadPrimaryLabel(q, blocked) {
    switch (q.screen_kind) {
    case "components": case "blocks": case "destination": case "settings": return q.w.action_next
    case "ready": return readyPrimaryLabel(q, blocked)
    case "install": return installPrimaryLabel(q)
    }
    return ""
}

function gamepadSecondaryLabel(q) {
    if (q.screen_kind === "install")
        return q.install_stage === 5 ? logToggleLabel(q) : q.w.action_stop
    if (running(q)) return q.w.action_stop
    if (q.screen_kind === "language") return ""
    return q.w.action_back
}

// "step 3 of 5": the separators stay even when the words are empty.
function stepTitle(q) {
    return q.w.step_prefix + " " + Nav.sat(q.at + 1) + " " + q.w.step_of + " " + q.total_steps
}

function footerCaption(q) {
    if (running(q)) return q.w.hint_installing
    if (q.screen_kind === "language") return q.w.hint_language
    return q.w.hint_focus
}

// The secondary button and the back key part ways only once the run has ended: then the
// button toggles the log.
function secondaryTogglesLog(q) {
    return q.screen_kind === "install" && q.install_stage === 5
}

// The frames' secondary button: the log toggle once the run has ended, else the back key.
function secondary(r, q) {
    if (secondaryTogglesLog(q)) q.toggle_log()
    else r.back()
}

// Kept in the library: setting the mode unloads the frame that asked, and the steps after it
// must still run.
function toggleMode(q) {
    var mouse = !q.mode
    q.mode = mouse
    q.focus_index = 0
    q.mode_changed(!mouse)
}
