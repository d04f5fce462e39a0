// The mouse finish screen's side panel: support texts, the link tiles (a small code over a
// caption card), the wallet block and the report panel in the room between, the saved log at
// the bottom. The two gaps above the wallet and the report share whatever height is spare; what
// does not fit pushes the log down and scrolls.
import QtQuick
import QtQuick.Controls
import Quorvex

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
    radius: 8

    // The room between the grid and the log: two fillers sharing the spare height, the wallet
    // after the first, the report after the second; an absent block takes no room or gap.
    readonly property real room_top: grid.y + grid.height + gap
    readonly property real room_bottom: height - p - log.height - gap
    readonly property int cells: 2 + (wallet.active ? 1 : 0) + (report.active ? 1 : 0)
    readonly property real filler: Math.max(0, (room_bottom - room_top - wallet.height - report.height
                                                - (cells - 1) * gap) / 2)

    // Where the blocks above the log end; the log never starts above that.
    readonly property real flow_end: report.active ? report.y + report.height
                                     : wallet.active ? wallet.y + wallet.height : grid.y + grid.height

    Flickable {
        id: view
        objectName: "side_scroll"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width
        contentHeight: Math.max(height, log.y + log.height + side.p)
        // The last row of tiles: a key that lands there brings the wallet, report and log under
        // it into view.
        readonly property real focus_tail: grid.rows > 0 ? grid.y + (grid.rows - 1) * (grid.row_height + side.s.grid_gap)
                                                         : -1
        Connections {
            target: side.fin
            function onFocusedChanged() { side.fin.place_side(view, side.fin.more_stop) }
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
            spacing: 4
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

        // Four columns, 10 apart; a row is the tile's own 77 (code, 4, card), never over its limit.
        Item {
            id: grid
            objectName: "link_grid"
            readonly property int cols: 4
            readonly property real pitch: (side.s.inner - (cols - 1) * side.s.grid_gap) / cols + side.s.grid_gap
            readonly property real row_height: Math.min(side.s.grid_row_max, side.s.tile + 4 + 24)
            readonly property int rows: Math.ceil(tiles.count / cols)
            x: side.p
            y: support.y + support.height + side.gap
            width: side.s.inner
            height: rows > 0 ? rows * row_height + (rows - 1) * side.s.grid_gap : 0
            Repeater {
                id: tiles
                model: side.fin.links
                delegate: Item {
                    id: tile
                    required property int index
                    required property var model
                    objectName: "link_tile"
                    x: (index % grid.cols) * grid.pitch
                    y: Math.floor(index / grid.cols) * (grid.row_height + side.s.grid_gap)
                    width: side.s.tile
                    height: grid.row_height
                    QrTile {
                        objectName: "link_qr"
                        code: tile.model.code
                        caption: ""
                        caption_size: side.s.tile_caption
                        size: side.s.tile
                        width: side.s.tile
                        focused: side.fin.shows_focus(side.fin.tile_stop(tile.index))
                        onClicked: side.fin.action("qr", tile.index)
                    }
                    Rectangle {
                        objectName: "link_card"
                        y: side.s.tile + 4
                        width: side.s.tile
                        height: 24
                        radius: 6
                        color: cardArea.containsMouse ? "#191D24" : "#0E1117"
                        border.width: 1
                        border.color: "#16191F"
                        MouseArea {
                            id: cardArea
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: side.fin.action("open", tile.index)
                        }
                        Text {
                            objectName: "link_card_text"
                            x: (parent.width - width) / 2
                            y: (24 - height) / 2
                            text: tile.model.label
                            font.pixelSize: 11
                            font.weight: 500
                            color: "#E8A33D"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            }
        }

        Loader {
            id: wallet
            objectName: "wallet_block"
            active: side.fin.has_wallet
            x: side.p
            y: side.room_top + side.filler + side.gap
            width: side.s.inner
            sourceComponent: Component {
                WalletBlock {
                    heading: side.fin.wallet_heading
                    address: side.fin.wallet_address
                    code: side.fin.wallet_code
                    copy_label: side.fin.wallet_copy
                    copied_label: side.fin.wallet_copied
                    compact: true
                    onQr_clicked: side.fin.action("qr-wallet", 0)
                }
            }
        }
        Loader {
            id: report
            objectName: "report_panel"
            active: side.fin.has_report
            x: side.p
            y: side.room_top + side.filler + side.gap + (wallet.active ? wallet.height + side.gap : 0) + side.filler
               + side.gap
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
        Column {
            id: log
            objectName: "log_group"
            x: side.p
            y: Math.max(side.height - side.p - height, side.flow_end + side.gap)
            width: side.s.inner
            spacing: 2
            Text {
                objectName: "log_label_text"
                width: parent.width
                text: side.fin.log_label
                font.family: "Golos Text"
                font.pixelSize: 12
                color: "#6C737F"
                clip: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "log_path_text"
                width: parent.width
                text: side.fin.log_path
                font.family: "JetBrains Mono"
                font.pixelSize: 11
                color: "#A2A8B2"
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
