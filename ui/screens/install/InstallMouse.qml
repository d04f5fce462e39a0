// The install page of the mouse look: heading and figures, the progress bar, the stage chips,
// the screenshot and tip panels with the file being written, and the log panel that slides over
// them. It only shows the contract's values; the controller starts the run when the wizard moves
// here, so making the page (or remaking it on a mode switch) starts nothing.
import QtQuick
import QtQuick.Layouts
import Quorvex

Item {
    id: page
    objectName: "install_page"

    readonly property bool failed: qv.install_error !== ""
    readonly property bool has_shots: qv.shots.count > 0
    readonly property bool has_tips: qv.tips.count > 0
    readonly property bool has_file: qv.current_file !== ""
    readonly property real page_w: width
    readonly property real page_h: height
    // Behaviours run from the first layout on, never into the first values.
    property bool settled: false

    readonly property real panel_max_height: qv.log_open ? 100000 : (!has_shots ? 100000 : 320)
    readonly property real file_height: has_file ? 12 + file_line.implicitHeight : 0
    readonly property real title_natural: page_title.implicitHeight + 4 + status_line.implicitHeight
                                         + (cancel_loader.item ? cancel_loader.item.implicitHeight + 4 : 0)
    readonly property real chips_height: 38 + (qv.stages_row2.count > 0 ? 6 + 38 : 0)
    readonly property real fixed_height: title_natural + 12 + 36 + 12 + chips_height + 12
    readonly property real lower_min: 120 + file_height
    // The lower area takes what is left, up to the panel cap when nothing else is under it.
    readonly property real lower_cap: panel_max_height < 100000 && !has_file ? panel_max_height : Infinity
    readonly property real lower_height: Math.max(lower_min, Math.min(lower_cap, page_h - fixed_height))
    readonly property real title_extra: Math.max(0, page_h - fixed_height - lower_height)
    readonly property real panel_height: Math.max(120, Math.min(panel_max_height, lower_height - file_height))
    readonly property real log_panel_y: qv.log_open ? 0 : lower_height

    Layout.minimumHeight: fixed_height + lower_min
    Layout.minimumWidth: Math.max(chip_row1.minimum_width, chip_row2.item ? chip_row2.item.minimum_width : 0)
    implicitHeight: fixed_height + lower_min

    Component.onCompleted: Qt.callLater(() => { page.settled = true })

    Item {
        id: title_block
        objectName: "title_block"
        width: page.page_w
        height: page.title_natural + page.title_extra
        readonly property real share: page.title_extra / (cancel_loader.item ? 3 : 2)

        Text {
            id: page_title
            objectName: "page_title"
            width: page.page_w
            text: page.failed ? qv.w.install_failed
                : qv.install_cancelled ? qv.w.install_stopped
                : qv.install_stage === 5 ? qv.w.install_done : qv.stage_title
            font.family: "Manrope"
            font.pixelSize: 24
            font.weight: 800
            color: page.failed ? "#FF8C7A" : "#F2F3F5"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Loader {
            id: cancel_loader
            objectName: "cancel_note"
            y: page_title.implicitHeight + title_block.share + 4
            width: page.page_w
            active: qv.install_cancelled && qv.install_error === ""
            sourceComponent: Component {
                Text {
                    width: page.page_w
                    // What the stop answer did: kept the files for later, or deleted them (said
                    // once the delete has ended).
                    text: qv.delete_on_stop ? (qv.deleting ? qv.w.install_stopped_deleting
                                                           : qv.over_complete ? qv.w.install_stopped_earlier_kept
                                                           : qv.w.install_stopped_deleted)
                                            : qv.w.install_can_continue
                    font.family: "Golos Text"
                    font.pixelSize: 14
                    color: "#4BDE87"
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
        Text {
            id: status_line
            objectName: "status_line"
            y: cancel_loader.item ? cancel_loader.y + cancel_loader.item.implicitHeight + title_block.share + 4
                                  : page_title.implicitHeight + title_block.share + 4
            width: page.page_w
            text: page.failed ? qv.install_error
                : qv.done_of_total + (qv.throughput !== "" ? " · " + qv.throughput : "")
                  + (qv.stat_eta !== "" ? " · " + qv.w.install_eta_prefix + " " + qv.stat_eta : "")
            font.family: "Golos Text"
            font.pixelSize: 14
            color: page.failed ? "#FF8C7A" : "#A2A8B2"
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    InstallBar {
        id: progress_block
        objectName: "progress_block"
        y: title_block.height + 12
        width: page.page_w
        progress: qv.progress
        known: qv.progress_known
        failed: page.failed

        Loader {
            objectName: "spark_strip"
            anchors.fill: parent
            active: false
            sourceComponent: Component {
                SparkStrip {
                    sparks: qv.sparks
                    progress: qv.progress
                    has_error: page.failed
                }
            }
        }
    }

    Item {
        id: chip_block
        objectName: "chip_block"
        y: progress_block.y + 36 + 12
        width: page.page_w
        height: page.chips_height
        ChipRow {
            id: chip_row1
            objectName: "chip_row1"
            width: page.page_w
            chips: qv.stages_row1
        }
        Loader {
            id: chip_row2
            objectName: "chip_row2"
            y: 38 + 6
            width: page.page_w
            active: qv.stages_row2.count > 0
            sourceComponent: Component {
                ChipRow {
                    width: page.page_w
                    chips: qv.stages_row2
                }
            }
        }
    }

    Item {
        id: lower_area
        objectName: "lower_area"
        y: chip_block.y + page.chips_height + 12
        width: page.page_w
        height: page.lower_height
        clip: true

        Item {
            id: panel_column
            objectName: "panel_column"
            width: page.page_w
            height: page.panel_height
            clip: true
            readonly property real shots_height: Math.max(0, height - (page.has_tips ? 8 + 104 : 0))

            Loader {
                objectName: "shots_panel"
                active: page.has_shots
                width: page.page_w
                height: panel_column.shots_height
                sourceComponent: Component {
                    ShotFader {
                        shots: qv.shots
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
            Loader {
                objectName: "tips_panel"
                active: page.has_tips
                y: panel_column.height - 104
                width: page.page_w
                height: 104
                sourceComponent: Component {
                    Rectangle {
                        objectName: "tips_frame"
                        color: "#2A1E0E"
                        border.color: "#4A3517"
                        border.width: 1
                        radius: 8
                        TipRotation {
                            id: tip_rotation
                            tips: qv.tips
                            // The root keeps the position; a page made on its own keeps none.
                            store: typeof root !== "undefined" ? root : null
                            paused: qv.log_open
                        }
                        TipCard {
                            anchors.fill: parent
                            heading: qv.w.install_tips_heading
                            tip: tip_rotation.text
                            fading: tip_rotation.fading
                            has_shots: page.has_shots
                        }
                    }
                }
            }
        }
        Loader {
            objectName: "current_file_line"
            active: page.has_file
            y: page.panel_height + 12
            width: page.page_w
            sourceComponent: Component {
                Text {
                    width: page.page_w
                    text: qv.current_file
                    font.family: "JetBrains Mono"
                    font.pixelSize: 12
                    color: "#6C737F"
                    elide: Text.ElideRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
        Text {
            id: file_line
            visible: false
            text: "M"
            font.family: "JetBrains Mono"
            font.pixelSize: 12
        }

        Rectangle {
            id: log_panel
            objectName: "log_panel"
            y: page.log_panel_y
            width: page.page_w
            height: page.lower_height
            color: "#08090C"
            Behavior on y {
                enabled: page.settled
                NumberAnimation { duration: 280; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] }
            }

            Item {
                id: log_header
                objectName: "log_header"
                x: 20
                y: 6
                width: page.page_w - 40
                height: Math.max(log_heading.implicitHeight, log_hint.implicitHeight)
                Text {
                    id: log_heading
                    objectName: "log_heading"
                    height: log_header.height
                    width: Math.min(implicitWidth, log_header.width)
                    text: qv.w.action_details
                    font.family: "Manrope"
                    font.pixelSize: 22
                    font.weight: 800
                    color: "#F2F4F5"
                    verticalAlignment: Text.AlignVCenter
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    id: log_hint
                    objectName: "log_hint"
                    x: log_heading.width + 24
                    height: log_header.height
                    width: Math.max(0, Math.min(implicitWidth, log_header.width - x))
                    text: qv.w.log_hint_mouse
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
                id: log_frame
                objectName: "log_frame"
                x: 20
                y: log_header.y + log_header.height + 12
                width: page.page_w - 40
                height: Math.max(0, page.lower_height - y - 16)
                color: "#0B0E12"
                border.color: "#23262D"
                border.width: 1
                radius: 5
                FollowLog {
                    id: log_view
                    objectName: "log_view"
                    x: 1
                    y: 1
                    width: log_frame.width - 2
                    height: log_frame.height - 2
                    model: qv.install_log
                    log_total: qv.install_log_total
                    tail_requests: qv.log_tail_requests
                    tail_label: qv.w.log_tail
                    newer_label: qv.w.log_newer
                    onTail_tapped: qv.log_return()
                }
            }
        }
    }
}
