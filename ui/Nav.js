// Keyboard navigation of the window root: how many stops what is in front has, and what the
// activate (Return, Space) and back (Escape) keys do there. `r` is the root, `q` the contract.
.pragma library

// Integers the root computes saturate at the 32-bit limits; not-a-number gives 0.
function sat(x) {
    if (isNaN(x)) return 0
    if (x >= 2147483647) return 2147483647
    if (x <= -2147483648) return -2147483648
    return Math.trunc(x)
}

function rows(model) {
    return model ? model.count : 0
}

// The start sheet's stops: the two languages, the input methods while asked, then Go.
function sheetStops(q) {
    return 2 + (q.start_ask_input ? 2 : 0) + 1
}

// Folder browser: places, folders, then Up and Choose.
function browserStops(q) {
    return rows(q.browse_places) + rows(q.browse_folders) + 2
}

// Destination: the medium rows (mouse look, or the expanded list) or the card, then the
// change-folder control.
function destRowsShown(q) {
    return q.mode || q.media_expanded
}
function destChangeStop(q) {
    return destRowsShown(q) ? rows(q.media) : 1
}

// Ready: verify-first, close-Steam (while its card shows), the dependency rows, the skip
// card, the runtime card's check and install actions (while the card shows its buttons, that
// is while the runtime is missing).
function readyStops(q) {
    var s = {}
    var n = 0
    s.verify = n++
    s.steam = (q.steam_running && q.ready_steam_work) ? n++ : -1
    s.depot_base = n
    n += rows(q.ready_depots)
    s.skip = q.ready_skip_shown ? n++ : -1
    var buttons = q.ready_runtime_shown && !q.ready_runtime_ok
    s.check = buttons ? n++ : -1
    s.install = (buttons && q.ready_runtime_install !== "") ? n++ : -1
    s.count = n
    return s
}

// What is in front, topmost first (the later layer covers the earlier one).
function front(r, q) {
    if (q.showing_error) return "error"
    if (q.starting) return "sheet"
    if (q.choosing) return "choice"
    if (q.asking) return "question"
    if (q.browsing) return "browser"
    return "screen"
}

function screenStops(r, q) {
    switch (front(r, q)) {
    case "error": return q.error_retry_label !== "" ? 4 : 3
    case "sheet": return sheetStops(q)
    case "choice": return sat(rows(q.choice_options) + 1)
    case "question": return rows(q.ask_actions)
    case "browser": return sat(browserStops(q))
    }
    if (r.at_finish) return q.finish_stops
    if (r.at_blocks) return q.page_focus_count
    if (r.at_language) return 2
    if (r.at_ready) return readyStops(q).count
    if (r.at_settings) return rows(q.settings_rows)
    if (r.at_components) return rows(q.component_rows)
    if (r.at_destination) return sat(destChangeStop(q) + 1)
    return 0
}

// The focus the screen under the layers draws: none while a layer covers it. `r` is null where
// a screen is shown on its own.
function screenFocus(r, q) {
    return (!r || front(r, q) === "screen") ? q.focus_index : -1
}

// The frame has no stops while anything covers it, nor on the finish screen (no frame there).
function frameStops(r, q) {
    if (front(r, q) !== "screen" || r.at_finish) return 0
    return (r.has_primary ? 1 : 0) + (r.has_back ? 1 : 0) + (r.has_exit ? 1 : 0)
}

// Next (+1) or previous (-1) stop, wrapping at both ends.
function move(r, q, step) {
    var n = r.focus_count
    var f = q.focus_index
    r.focus_moved = true
    // A stale index (the rows shrank) re-enters the range instead of stepping outside it.
    var to = step > 0 ? ((f >= -1 && f + 1 < n) ? f + 1 : 0) : ((n === 0) ? -1 : ((f <= 0 || f > n) ? n - 1 : f - 1))
    // Round from the last stop to the first: the screen shows its top again, title and all.
    r.focus_wrapped = step > 0 && to === 0 && n > 1
    q.focus_index = to
}

function rowField(model, i, field) {
    return model ? model.get(i, field) : undefined
}

function activateSheet(q, f) {
    if (f === 0) { q.start_pick_lang("ru"); return }
    if (f === 1) { q.start_pick_lang("en"); return }
    if (q.start_ask_input && f === 2) { q.start_pick_input("mouse"); return }
    if (q.start_ask_input && f === 3) { q.start_pick_input("touch"); return }
    q.start_go()
}

function activateScreen(r, q, f) {
    if (r.at_language) {
        var code = f === 0 ? "ru" : "en"
        q.lang = code
        q.language_picked(code)
        if (!q.mode) { q.confirmed(); q.next_screen() }
        return
    }
    if (r.at_finish) { q.finish_action("activate", f); return }
    if (r.at_settings) {
        if (f < rows(q.settings_rows)) q.setting_pick(rowField(q.settings_rows, f, "id"))
        return
    }
    if (r.at_components) {
        if (f < rows(q.component_rows)) q.component_pick(rowField(q.component_rows, f, "id"))
        return
    }
    if (r.at_install) { q.toggle_log(); return }
    if (r.at_blocks) { q.activate_focused(f); return }
    if (r.at_destination) {
        if (f === destChangeStop(q)) q.browse_for_folder()
        else if (destRowsShown(q)) q.pick_medium(f)
        else q.next_screen()
        return
    }
    if (r.at_ready) {
        var s = readyStops(q)
        if (f === s.verify) q.verify_first = !q.verify_first
        else if (f === s.steam) r.restart_steam = !r.restart_steam
        else if (f >= s.depot_base && f < s.depot_base + rows(q.ready_depots)) q.toggle_depot(f - s.depot_base)
        else if (f === s.skip) q.toggle_skip()
        else if (f === s.check) q.runtime_check()
        else if (f === s.install) q.runtime_install()
    }
}

function activatePrimary(r, q) {
    if (r.at_ready) {
        if (!r.install_blocked) q.install_requested()
        return
    }
    if (r.at_language) { q.confirmed(); q.next_screen(); return }
    // Until the run has ended the install screen's primary control opens and closes the log.
    if (r.at_install && !r.install_finished) { q.toggle_log(); return }
    q.next_screen()
}

function activate(r, q) {
    var f = q.focus_index
    switch (front(r, q)) {
    case "error": {
        var k = q.error_retry_label !== "" ? 1 : 0
        if (k === 1 && f === 0) q.error_retry()
        else if (f === k) q.error_copy()
        else if (f === k + 1) q.error_save()
        else q.error_close()
        return
    }
    case "sheet": activateSheet(q, f); return
    case "choice":
        if (f >= rows(q.choice_options)) q.choice_cancelled()
        else q.chosen(f)
        return
    case "question":
        if (f >= 0 && f < rows(q.ask_actions)) q.answer(rowField(q.ask_actions, f, "id"))
        return
    case "browser": {
        var p = rows(q.browse_places)
        var n = rows(q.browse_folders)
        if (f >= 0 && f < p) q.browse_place(f)
        else if (f >= p && f < p + n) q.browse_enter(f - p)
        else if (f === p + n) q.browse_up()
        else if (f === p + n + 1) q.browse_choose()
        return
    }
    }
    var ff = r.frame_focus
    if (ff < 0) { activateScreen(r, q, f); return }
    if (ff === r.primary_stop) { activatePrimary(r, q); return }
    if (ff === r.back_stop) { back(r, q); return }
    q.quit()
}

function back(r, q) {
    switch (front(r, q)) {
    case "error": q.error_close(); return
    case "sheet": return
    case "choice": q.choice_cancelled(); return
    case "question": q.answer(q.ask_safe_id); return
    case "browser": q.browsing = false; q.focus_index = 0; return
    }
    if (q.finish_qr_open) { q.finish_qr_open = false; q.focus_index = 0; return }
    if (q.log_open) { q.toggle_log(); return }
    if (r.at_finish) return
    if (r.at_install) {
        if (r.install_finished) q.toggle_log()
        else q.quit()
        return
    }
    if (q.installing || q.at <= 0) { q.quit(); return }
    q.prev_screen()
}

// Keys the window takes without acting on them. A key is meant for what was in front when the
// user decided to press it: for a moment after the controller replaced that by itself (a
// question withdrawn, a run's end, the error screen, an engine question), the keys still on
// their way belong to what went, and the new front takes none of them; a held key answers once.
function keyState() {
    return { down: ({}), in_key: false, hold_until: -1, epoch: 0, click_at: -1, click_front: "" }
}

// The controller replaced the front by itself at `now`; a change made while a key is handled
// is that key's own answer. Whether keys are held from here.
function replacedByItself(k, now, settle) {
    if (k.in_key) return false
    k.hold_until = now + settle
    k.epoch += 1
    return true
}

// Another front came (by a key or by itself): a key held from before belongs to the one that went.
function frontChanged(k) {
    k.epoch += 1
}

// Keys that press what is focused; the others move the focus.
function presses(key) {
    return key === Qt.Key_Return || key === Qt.Key_Enter || key === Qt.Key_Space || key === Qt.Key_Escape
}

// Whether a press of `key` (repeated or not) with `front` in front at `now` is left unacted on.
// A held key that presses answers once: its repeats press nothing, whatever comes in front (the
// same question raised again included). A held key that moves keeps moving only on the front its
// press went down on. A new press starts anew.
function keyHeld(k, front, now, key, repeat) {
    if (!repeat) {
        k.down[key] = { front: front, epoch: k.epoch }
    } else {
        var d = k.down[key]
        if (presses(key) || !d || d.front !== front || d.epoch !== k.epoch) return true
    }
    return now < k.hold_until
}

// Whether a press of the pointer with `front` in front at `now` presses nothing: while keys are
// held, and when it comes within a double-click's `interval` of the press before it in a series
// that began on another front (the first click of a double-click moved on; the second was meant
// for the same place, not for what came to it).
function clickHeld(k, front, now, interval) {
    var series = k.click_at >= 0 && now - k.click_at < interval
    if (!series) k.click_front = front
    k.click_at = now
    return now < k.hold_until || (series && k.click_front !== front)
}

function keyName(key) {
    switch (key) {
    case Qt.Key_Left: return "Left"
    case Qt.Key_Up: return "Up"
    case Qt.Key_Backtab: return "Shift+Tab"
    case Qt.Key_Right: return "Right"
    case Qt.Key_Down: return "Down"
    case Qt.Key_Tab: return "Tab"
    case Qt.Key_Return: return "Return"
    case Qt.Key_Enter: return "Enter"
    case Qt.Key_Space: return "Space"
    case Qt.Key_Escape: return "Escape"
    }
    return String(key)
}
