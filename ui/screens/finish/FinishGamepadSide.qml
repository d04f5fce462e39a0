// The gamepad finish screen's side panel: support texts, the code tiles two by two (only the
// first `fin.tile_count` links draw one), the "more" pill, then the report between two spacers
// that share the spare height, and the wallet and mascot panel at the bottom. What does not fit
// scrolls instead of being cut at the panel's edge.
import QtQuick
import QtQuick.Controls
import Quorvex
import "../../Assets.js" as Assets

Rectangle {
    id: side
    property var fin
    property var sizes
    readonly property var s: sizes
    readonly property real p: s.side_pad
    readonly property real gap: s.side_gap

    color: "#13161B"
    border.width: 1
    border.color: "#23262D"
    radius: 12

    // Cells from the top: support, grid, [more], spacer, [report], spacer, [wallet], [mascot];
    // an absent one takes no room and no gap. The two spacers share what is left.
    readonly property real top_end: more.active ? more.y + more.height : grid.y + grid.height
    readonly property int cells: 4 + (more.active ? 1 : 0) + (report.active ? 1 : 0) + (wallet.active ? 1 : 0)
                                 + (mascot.active ? 1 : 0)
    readonly property real spacer: Math.max(0, (height - 2 * p - support.height - grid.height - more.height
                                                - report.height - wallet.height - mascot.height
                                                - (cells - 1) * gap) / 2)
    readonly property real upper_y: top_end + gap
    readonly property real lower_y: report.active ? report.y + report.height + gap : upper_y + spacer + gap

    // The code tiles give way, down to a floor, before the panel has to scroll: a tile is a
    // thumbnail, the overlay shows the code for scanning.
    readonly property int tile_rows: Math.ceil(Math.min(cellsRep.count, fin.tile_count) / 2)
    readonly property real caption_h: 1.5 * s.tile_caption + 8
    readonly property real full_need: 2 * p + support.height + more.height + report.height + wallet.height
                                      + mascot.height + (cells - 1) * gap
                                      + tile_rows * Math.min(s.grid_row_max, s.tile + caption_h)
                                      + Math.max(0, tile_rows - 1) * s.grid_gap
    readonly property real tile_size: tile_rows > 0
        ? Math.max(Math.min(s.tile, 88), Math.min(s.tile, s.tile - (full_need - height) / tile_rows)) : s.tile

    // The blocks' bottom end; the panel scrolls when it lies below the panel's inset.
    readonly property real content_end: (mascot.active ? mascot.y + mascot.height
                                         : wallet.active ? wallet.y + wallet.height
                                         : report.active ? report.y + report.height : top_end) + p

    Flickable {
        id: view
        objectName: "side_scroll"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width
        contentHeight: Math.max(height, side.content_end)
        // The last row of stops (the "more" pill, else the last drawn tile): a key that lands
        // there brings the report, wallet and mascot panel under it into view.
        readonly property real focus_tail: {
            if (more.active) return more.y
            var last = cellsRep.count > 0 ? cellsRep.itemAt(Math.min(cellsRep.count, side.fin.tile_count) - 1) : null
            return last ? grid.y + last.y : -1
        }
        Connections {
            target: side.fin
            function onFocusedChanged() { side.fin.place_side(view, side.fin.close_stop) }
        }
        ScrollBar.vertical: ScrollBar {
            width: 10
            policy: view.contentHeight > view.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        Column {
            id: support
            objectName: "support_group"
            x: side.p
            y: side.p
            width: side.s.inner
            spacing: 6
            Text {
                objectName: "support_heading_text"
                width: parent.width
                text: side.fin.support_heading
                font.family: "Manrope"
                font.pixelSize: side.s.support_heading
                font.weight: 700
                color: "#F2F3F5"
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "support_body_text"
                width: parent.width
                text: side.fin.support_body
                font.family: "Golos Text"
                font.pixelSize: side.s.support_body
                color: "#A2A8B2"
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // Cell i in column i mod 2, row i div 2; a row is as tall as its taller tile, at most the
        // set's limit; a cell past the tile count stays empty but keeps its place.
        Grid {
            id: grid
            objectName: "tile_grid"
            x: side.p
            y: support.y + support.height + side.gap
            width: side.s.inner
            columns: 2
            columnSpacing: side.s.grid_gap
            rowSpacing: side.s.grid_gap
            Repeater {
                id: cellsRep
                model: side.fin.links
                delegate: Item {
                    id: cell
                    required property int index
                    required property var model
                    objectName: "tile_cell"
                    width: (side.s.inner - side.s.grid_gap) / 2
                    height: tile.active ? Math.min(side.s.grid_row_max, tile.height) : 0
                    Loader {
                        id: tile
                        x: (cell.width - side.tile_size) / 2
                        active: cell.index < side.fin.tile_count
                        sourceComponent: Component {
                            QrTile {
                                objectName: "link_tile"
                                code: cell.model.code
                                caption: cell.model.label
                                caption_size: side.s.tile_caption
                                size: side.tile_size
                                width: side.tile_size
                                focused: side.fin.shows_focus(side.fin.tile_stop(cell.index))
                                onClicked: side.fin.action("qr", cell.index)
                            }
                        }
                    }
                }
            }
        }
        Loader {
            id: more
            objectName: "more_pill"
            active: side.fin.has_more
            x: side.p
            y: grid.y + grid.height + side.gap
            sourceComponent: Component {
                ActionPill {
                    text: side.fin.more_label
                    font_size: side.s.more_font
                    pill_height: side.s.more_height
                    glyph: Assets.glyph_y
                    glyph_size: 24
                    show_glyph: side.fin.show_glyphs
                    focused: side.fin.shows_focus(side.fin.more_stop)
                    onClicked: side.fin.action("more", 0)
                }
            }
        }

        Loader {
            id: report
            objectName: "report_panel"
            active: side.fin.has_report
            x: side.p
            y: side.upper_y + side.spacer + side.gap
            width: side.s.inner
            sourceComponent: Component {
                NotePanel {
                    title: side.fin.report_heading
                    body: side.fin.report_body
                    title_size: side.s.report.title
                    body_size: side.s.report.body
                    body_color: "#C9CFD8"
                    mono: true
                    padding: side.s.report.padding
                }
            }
        }
        Loader {
            id: wallet
            objectName: "wallet_block"
            active: side.fin.has_wallet
            x: side.p
            y: side.lower_y + side.spacer + side.gap
            width: side.s.inner
            sourceComponent: Component {
                WalletBlock {
                    heading: side.fin.wallet_heading
                    address: side.fin.wallet_address
                    code: side.fin.wallet_code
                    copy_label: side.fin.wallet_copy
                    copied_label: side.fin.wallet_copied
                    compact: false
                    onQr_clicked: side.fin.action("qr-wallet", 0)
                }
            }
        }
        Loader {
            id: mascot
            objectName: "mascot_panel"
            active: side.fin.has_mascot
            x: side.p
            y: wallet.active ? wallet.y + wallet.height + side.gap : side.lower_y + side.spacer + side.gap
            width: side.s.inner
            sourceComponent: Component {
                NotePanel {
                    title: side.fin.mascot_heading
                    body: side.fin.mascot_line
                    title_size: side.s.mascot.title
                    body_size: side.s.mascot.body
                    body_color: "#E8A33D"
                    padding: side.s.mascot.padding
                }
            }
        }
    }
}
