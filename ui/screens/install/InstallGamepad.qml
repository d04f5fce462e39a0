// The install screen of the gamepad look: stage chips, the progress band with the amount and the
// live status, the screenshots beside the newest log lines and the tips, and the log sheet that
// slides up over them. It only shows the contract's values; the controller starts the run when the
// wizard moves here, so making the page (or remaking it on a mode switch) starts nothing.
import QtQuick
import QtQuick.Layouts
import Quorvex
import "../../Assets.js" as Assets

Item {
    id: body
    objectName: "install_gamepad"

    readonly property bool has_error: qv.install_error !== ""
    readonly property bool has_shots: qv.shots.count > 0
    readonly property bool has_tips: qv.tips.count > 0
    readonly property bool has_file: qv.current_file !== ""
    readonly property real row_width: width - 80
    property bool settled: false

    // A stopped run says what the stop answer did with the files.
    readonly property string status_text: has_error ? qv.install_error
        : qv.install_cancelled ? (qv.delete_on_stop ? (qv.deleting ? qv.w.install_stopped_deleting
                                                                   : qv.over_complete ? qv.w.install_stopped_earlier_kept
                                                                   : qv.w.install_stopped_deleted)
                                                    : qv.w.install_can_continue)
        : qv.throughput === "" ? qv.stage_title
        : qv.stat_eta === "" ? qv.throughput
        : qv.throughput + " · " + qv.w.install_eta_prefix + " " + qv.stat_eta
    readonly property real status_height: Math.max(done_text.implicitHeight, status_text_item.implicitHeight)
    readonly property real file_height: has_file ? 14 + file_measure.implicitHeight : 0
    readonly property real lower_top: 8 + 52 + 14 + 36 + 14 + status_height + 14
    readonly property real lower_height: Math.max(0, height - lower_top - file_height - 8)
    readonly property real sheet_offset: qv.log_open ? 0 : lower_height

    // Lower row: the screenshots and the side column share the width 2 : 1 (from their preferred
    // widths; a shortfall is taken from each in step between its minimum and its preferred width).
    readonly property real side_preferred: Math.max(mini_loader.item ? mini_loader.item.preferred_width : 0,
                                                    tip_loader.item ? tip_loader.item.implicitWidth : 0)
    readonly property real shot_preferred: shot_loader.item ? shot_loader.item.preferred_width : 0
    readonly property real side_minimum: mini_loader.item ? mini_loader.item.minimum_width : 0
    readonly property var lower_widths: {
        if (!has_shots) return [0, row_width]
        var avail = row_width - 16
        var free = avail - shot_preferred - side_preferred
        var shot
        if (free >= 0) {
            shot = shot_preferred + free * 2 / 3
        } else {
            // Between the minimums and the preferred widths, every cell at the same fraction.
            var span = shot_preferred + side_preferred - side_minimum
            var f = span > 0 ? Math.max(0, avail - side_minimum) / span : 0
            shot = shot_preferred * f
        }
        shot = Math.floor(Math.max(0, Math.min(avail, shot)))
        return [shot, avail - shot]
    }
    // Side column: the newest lines over the tips, both stretching, the tips at least 120 tall.
    readonly property var side_heights: {
        var mini = mini_loader.item ? mini_loader.item.preferred_height : 0
        var tip = tip_loader.item ? Math.max(120, tip_loader.item.implicitHeight) : 0
        var n = (mini_loader.item ? 1 : 0) + (tip_loader.item ? 1 : 0)
        var free = lower_height - mini - tip - (n === 2 ? 12 : 0)
        if (n === 0) return [0, 0]
        if (free >= 0) return [mini + (mini_loader.item ? free / n : 0), tip + (tip_loader.item ? free / n : 0)]
        if (!mini_loader.item) return [0, Math.max(120, lower_height)]
        if (!tip_loader.item) return [lower_height, 0]
        var t = Math.max(120, lower_height - 12 - 28)
        return [Math.max(28, lower_height - 12 - t), t]
    }

    Layout.minimumHeight: lower_top + file_height + 8
    implicitHeight: lower_top + file_height + 8

    Component.onCompleted: Qt.callLater(() => { body.settled = true })

    ChipRow {
        objectName: "stage_chip_row"
        x: 40
        y: 8
        width: body.row_width
        chips: qv.stages
        spacing: 10
        show_position: true
        chip_height: 52
        side_padding: 16
        gap: 8
        mark_size: 15
        title_size: 16
        position_size: 13
    }

    InstallBar {
        id: band
        objectName: "progress_band"
        x: 40
        y: 8 + 52 + 14
        width: body.row_width
        progress: qv.progress
        known: qv.progress_known
        failed: body.has_error
        Loader {
            objectName: "spark_strip"
            anchors.fill: parent
            active: false
            sourceComponent: Component {
                SparkStrip {
                    sparks: qv.sparks
                    progress: qv.progress
                    has_error: body.has_error
                }
            }
        }
    }

    Item {
        objectName: "status_row"
        x: 40
        y: band.y + 36 + 14
        width: body.row_width
        height: body.status_height
        Text {
            id: done_text
            objectName: "done_of_total"
            height: parent.height
            text: qv.done_of_total
            font.family: "Manrope"
            font.pixelSize: 18
            font.weight: 700
            color: "#F2F3F5"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            id: status_text_item
            objectName: "status_line"
            width: Math.min(implicitWidth, Math.max(0, parent.width - done_text.implicitWidth))
            x: parent.width - width
            height: parent.height
            text: body.status_text
            font.family: "Golos Text"
            font.pixelSize: 15
            color: body.has_error ? "#FF8C7A" : "#A2A8B2"
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Item {
        id: lower
        objectName: "lower_area"
        x: 40
        y: body.lower_top
        width: body.row_width
        height: body.lower_height
        clip: true

        Loader {
            id: shot_loader
            objectName: "shot_panel"
            active: body.has_shots
            width: body.lower_widths[0]
            height: body.lower_height
            sourceComponent: Component {
                ShotFader {
                    shots: qv.shots
                    radius: 12
                    shot_a: shot_rotation.shot_a
                    shot_b: shot_rotation.shot_b
                    showing_b: shot_rotation.showing_b
                    ShotRotation {
                        id: shot_rotation
                        shots: qv.shots
                        paused: qv.log_open
                    }
                }
            }
        }
        Item {
            id: side
            objectName: "side_column"
            x: body.has_shots ? body.lower_widths[0] + 16 : 0
            width: body.lower_widths[1]
            height: body.lower_height
            Loader {
                id: mini_loader
                objectName: "mini_log"
                active: !qv.log_open
                width: side.width
                height: body.side_heights[0]
                sourceComponent: Component { MiniLogBox { lines: qv.mini_log } }
            }
            Loader {
                id: tip_loader
                objectName: "tip_panel"
                active: body.has_tips
                y: mini_loader.item ? body.side_heights[0] + 12 : 0
                width: side.width
                height: body.side_heights[1]
                sourceComponent: Component {
                    Rectangle {
                        color: "#2A1E0E"
                        border.color: "#4A3517"
                        border.width: 1
                        radius: 8
                        implicitWidth: card.implicitWidth
                        implicitHeight: card.implicitHeight
                        TipRotation {
                            id: tip_rotation
                            tips: qv.tips
                            // The root keeps the position; a page made on its own keeps none.
                            store: typeof root !== "undefined" ? root : null
                            paused: qv.log_open
                        }
                        TipCard {
                            id: card
                            anchors.fill: parent
                            heading: qv.w.install_tips_heading
                            tip: tip_rotation.text
                            fading: tip_rotation.fading
                            pad: 40
                            heading_size: 13
                            heading_spacing: 1.3
                            heading_align: Text.AlignHCenter
                            tip_size: 34
                            has_shots: body.has_shots
                            caption_size: 13
                            caption_spacing: 1.3
                            caption_pad_with_shots: 20
                            caption_pad_without: 40
                        }
                    }
                }
            }
        }

        Rectangle {
            id: sheet
            objectName: "log_sheet"
            y: body.sheet_offset
            width: body.row_width
            height: body.lower_height
            color: "#08090C"
            Behavior on y {
                enabled: body.settled
                NumberAnimation { duration: 280; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] }
            }
            Item {
                id: header
                objectName: "log_header"
                x: 20
                y: 8
                width: body.row_width - 40
                height: Math.max(title.implicitHeight, hint.implicitHeight)
                Text {
                    id: title
                    height: header.height
                    text: qv.w.action_details
                    font.family: "Manrope"
                    font.pixelSize: 22
                    font.weight: 800
                    color: "#F2F3F5"
                    verticalAlignment: Text.AlignVCenter
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    id: hint
                    x: title.implicitWidth + 24
                    width: Math.max(0, Math.min(implicitWidth, header.width - x))
                    height: header.height
                    text: qv.w.log_hint_couch
                    font.family: "Golos Text"
                    font.pixelSize: 15
                    color: "#6C737F"
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Rectangle {
                id: panel
                objectName: "log_panel"
                x: 20
                y: header.y + header.height + 12
                width: body.row_width - 40
                height: Math.max(0, body.lower_height - y - 12 - 48 - 16)
                color: "#0B0E12"
                border.color: "#23262D"
                border.width: 1
                radius: 8
                FollowLog {
                    objectName: "log_view"
                    x: 1
                    y: 1
                    width: panel.width - 2
                    height: panel.height - 2
                    model: qv.install_log
                    log_total: qv.install_log_total
                    tail_requests: qv.log_tail_requests
                    tail_label: qv.w.log_tail
                    newer_label: qv.w.log_newer
                    row_height: 24
                    font_size: 14
                    pad_top: 16
                    pad_bottom: 16
                    pad_side: 18
                    pill_height: 44
                    pill_text_size: 15
                    pill_side_padding: 18
                    pill_bottom_gap: 12
                    fade_height: 22
                    fade_span: 36
                    onTail_tapped: qv.log_return()
                }
            }
            GlyphButton {
                id: saveButton
                objectName: "save_log_button"
                property bool saved: false
                x: body.row_width - 20 - width
                y: panel.y + panel.height + 12
                glyph: Assets.glyph_x
                text: qv.w.action_save_log
                show_glyph: qv.show_glyphs
                focused: false
                onClicked: {
                    qv.save_log()
                    saved = true
                }
            }
            // Where the saved log went (or why it could not be saved); its end is the file's name.
            Text {
                objectName: "saved_log_path"
                visible: saveButton.saved
                x: 20
                width: Math.max(0, saveButton.x - 16 - x)
                anchors.verticalCenter: saveButton.verticalCenter
                text: qv.finish_log_path
                font.family: "JetBrains Mono"
                font.pixelSize: 14
                color: "#A2A8B2"
                elide: Text.ElideLeft
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Loader {
        objectName: "current_file_line"
        active: body.has_file
        x: 40
        y: body.lower_top + body.lower_height + 14
        width: body.row_width
        sourceComponent: Component {
            Text {
                width: body.row_width
                text: qv.current_file
                font.family: "JetBrains Mono"
                font.pixelSize: 13
                color: "#6C737F"
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
    Text { id: file_measure; visible: false; text: "M"; font.family: "JetBrains Mono"; font.pixelSize: 13 }
}
