// The finish layouts' size sets. Each wrapper fixes one set: the gamepad wrapper the large one,
// the mouse wrapper the compact one. A body drawn with the other wrapper's set is that wrapper's
// spare layout, which is never loaded; the numbers are kept so that it would draw as described.
.pragma library

// The mouse layout: live in the mouse wrapper (compact), spare in the gamepad wrapper (large).
var mouse_compact = {
    pad_x: 22, pad_y: 16, spacing: 10,
    mark: 30, mark_glyph: 15, headline: 24, subtitle: 14,
    primary: 56, primary_title: 20,
    notes_gap: 6,
    pill_font: 12, pill_height: 30, pill_side: 12,
    note: { text: 13, detail: 12, pill_font: 12, pill_height: 28, dot: 18, pad_x: 12, pad_y: 10, min_height: 36 },
    side: 250, side_pad: 12, side_gap: 8, inner: 226,
    support_heading: 15, support_body: 12,
    tile: 49, tile_caption: 12, grid_gap: 10, grid_row_max: 83,
    report: { title: 11, body: 11, padding: 10 }
}
var mouse_large = {
    pad_x: 40, pad_y: 20, spacing: 16,
    mark: 40, mark_glyph: 20, headline: 42, subtitle: 18,
    primary: 104, primary_title: 32,
    notes_gap: 8,
    pill_font: 15, pill_height: 42, pill_side: 12,
    note: { text: 16, detail: 14, pill_font: 15, pill_height: 40, dot: 22, pad_x: 12, pad_y: 10, min_height: 52 },
    side: 392, side_pad: 24, side_gap: 18, inner: 344,
    support_heading: 20, support_body: 15,
    tile: 165, tile_caption: 14, grid_gap: 14, grid_row_max: 199,
    report: { title: 11, body: 11, padding: 10 }
}

// The gamepad layout: live in the gamepad wrapper (large), spare in the mouse wrapper (compact).
var gamepad_large = {
    top: 20, pad_x: 40, gap: 24, spacing: 16,
    mark: 40, mark_glyph: 20, headline: 42, subtitle: 18,
    primary: 104, primary_title: 32, primary_detail: 16,
    notes_gap: 8,
    save_font: 15, save_height: 42,
    note: { text: 16, detail: 14, pill_font: 15, pill_height: 40, dot: 22, min_height: 52 },
    side: 392, side_pad: 24, side_gap: 18, inner: 344,
    support_heading: 20, support_body: 15,
    tile: 165, tile_caption: 14, grid_gap: 14, grid_row_max: 194,
    more_font: 15, more_height: 42,
    report: { title: 13, body: 13, padding: 16.08 },
    mascot: { title: 13, body: 16, padding: 16.08 }
}
var gamepad_compact = {
    top: 16, pad_x: 22, gap: 14, spacing: 10,
    mark: 30, mark_glyph: 15, headline: 24, subtitle: 14,
    primary: 56, primary_title: 20, primary_detail: 12,
    notes_gap: 6,
    save_font: 12, save_height: 30,
    note: { text: 13, detail: 12, pill_font: 12, pill_height: 28, dot: 18, min_height: 36 },
    side: 250, side_pad: 12, side_gap: 8, inner: 226,
    support_heading: 15, support_body: 12,
    tile: 49, tile_caption: 12, grid_gap: 10, grid_row_max: 75,
    more_font: 12, more_height: 30,
    report: { title: 13, body: 13, padding: 8.04 },
    mascot: { title: 13, body: 12, padding: 8.04 }
}
