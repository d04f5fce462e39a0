// The finish screen in the mouse look: title bar, step sidebar, result heading with the primary
// button, the notes with their pills and footer note, and the side panel with support texts,
// link tiles, wallet, report and the saved log. Everything is read from the wrapper `fin`;
// every press leaves through `fin.action`. `sizes` is the size set (the live one by default).
import QtQuick
import QtQuick.Controls
import Quorvex
import "FinishSizes.js" as Sizes

Item {
    id: body
    objectName: "finish_mouse_body"
    property var fin
    property var sizes: Sizes.mouse_compact
    readonly property var s: sizes

    // ---- title bar ----
    Rectangle {
        id: titleBar
        objectName: "title_bar"
        width: body.width
        height: 40
        color: "#0B0E12"

        Wordmark {
            objectName: "title_wordmark"
            size: 11
            x: 14
            y: (40 - height) / 2
        }
        Text {
            objectName: "status_line_text"
            x: 14 + 11 * 5.92 + 10
            width: Math.max(0, (chipSlot.active ? chipSlot.x : closeSlot.x) - 10 - x)
            height: 40
            text: body.fin.status_line
            font.family: "Golos Text"
            font.pixelSize: 13
            color: "#6C737F"
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Loader {
            id: chipSlot
            objectName: "mode_switch"
            active: body.fin.has_chip
            x: closeSlot.x - 10 - width
            y: 7
            sourceComponent: Component {
                ModeButton {
                    compact: true
                    text: body.fin.mode_label
                    icon: body.fin.mode_icon
                    onClicked: body.fin.toggle_mode()
                }
            }
        }
        Item {
            id: closeSlot
            x: body.width - 8 - 26
            width: 26
            height: 40
            Rectangle {
                objectName: "close_button"
                y: 7
                width: 26
                height: 26
                radius: 6
                color: closeArea.containsMouse ? "#191D24" : "transparent"
                border.color: "#F2B457"
                border.width: body.fin.shows_focus(body.fin.close_stop) ? 2 : 0
                readonly property bool focused: border.width > 0
                FocusRing { active: parent.focused; target_radius: 6 }
                MouseArea {
                    id: closeArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: body.fin.action("close", 0)
                }
                Text {
                    text: "✕"
                    font.pixelSize: 13
                    color: "#A2A8B2"
                    x: (26 - width) / 2
                    y: (26 - height) / 2
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
        Rectangle {
            objectName: "title_rule"
            y: 39
            width: body.width
            height: 1
            color: "#16191F"
        }
    }

    // ---- step sidebar ----
    Rectangle {
        id: sidebar
        objectName: "step_sidebar"
        y: 40
        width: 196
        height: Math.max(0, body.height - 40)
        color: "#0E1117"

        Wordmark {
            objectName: "sidebar_wordmark"
            size: 12
            x: 18
            y: 18
        }
        Column {
            id: stepList
            objectName: "step_list"
            x: 18
            y: 42
            width: 160
            spacing: 1
            Repeater {
                id: steps
                model: body.fin.step_names
                delegate: Item {
                    id: stepRow
                    required property int index
                    required property string text
                    readonly property bool last: index + 1 === steps.count
                    readonly property real dot: last ? 9 : 7
                    objectName: "step_row"
                    width: 160
                    height: 28
                    Rectangle {
                        objectName: "step_dot"
                        width: stepRow.dot
                        height: stepRow.dot
                        radius: stepRow.dot / 2
                        y: (28 - stepRow.dot) / 2
                        color: stepRow.last ? "#E8A33D" : "#4BDE87"
                    }
                    Text {
                        objectName: "step_text"
                        x: stepRow.dot + 10
                        width: 160 - x
                        height: 28
                        text: stepRow.text
                        font.family: "Golos Text"
                        font.pixelSize: 13
                        font.weight: stepRow.last ? 600 : 400
                        color: stepRow.last ? "#F2F3F5" : "#6C737F"
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }
        Text {
            objectName: "status_badge_text"
            x: 18
            width: 160
            y: sidebar.height - 18 - implicitHeight
            text: body.fin.status_badge
            font.family: "Golos Text"
            font.pixelSize: 12
            color: "#6C737F"
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            objectName: "sidebar_rule"
            x: 195
            width: 1
            height: sidebar.height
            color: "#16191F"
        }
    }

    // ---- main area ----
    Item {
        id: main
        objectName: "main_area"
        x: 196
        y: 40
        width: Math.max(0, body.width - 196)
        height: Math.max(0, body.height - 40)
        readonly property real inner: Math.max(0, width - 2 * body.s.pad_x)

        Item {
            id: headingRow
            objectName: "heading_row"
            x: body.s.pad_x
            y: body.s.pad_y
            width: main.inner
            height: Math.max(body.s.mark, headline.implicitHeight)
            ToneMark {
                objectName: "result_tone_mark"
                tone: body.fin.mark_tone
                size: body.s.mark
                glyph_size: body.s.mark_glyph
                y: (headingRow.height - body.s.mark) / 2
            }
            Text {
                id: headline
                objectName: "headline_text"
                x: body.s.mark + 12
                width: Math.max(0, main.inner - x)
                height: headingRow.height
                text: body.fin.headline
                font.family: "Manrope"
                font.pixelSize: body.s.headline
                font.weight: 800
                color: "#F2F3F5"
                verticalAlignment: Text.AlignVCenter
                clip: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        Text {
            id: subtitle
            objectName: "subtitle_text"
            x: body.s.pad_x
            y: headingRow.y + headingRow.height + body.s.spacing
            width: main.inner
            text: body.fin.subtitle
            font.family: "Golos Text"
            font.pixelSize: body.s.subtitle
            color: "#A2A8B2"
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            id: primary
            objectName: "primary_button"
            readonly property bool focused: body.fin.shows_focus(0)
            x: body.s.pad_x
            y: subtitle.y + subtitle.height + body.s.spacing
            width: main.inner
            height: body.s.primary
            radius: 8
            color: primaryArea.pressed ? "#C4832A" : primaryArea.containsMouse ? "#F2B457" : "#E8A33D"
            border.color: "#0B0E12"
            border.width: focused ? 2 : 0
            FocusRing { active: primary.focused; target_radius: 8 }
            MouseArea {
                id: primaryArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: body.fin.action("primary", 0)
            }
            Text {
                objectName: "primary_label"
                x: (primary.width - width) / 2
                y: (primary.height - height) / 2
                text: body.fin.primary_title
                font.family: "Manrope"
                font.pixelSize: body.s.primary_title
                font.weight: 800
                color: "#0B0E12"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Item {
            id: contentRow
            objectName: "content_row"
            x: body.s.pad_x
            y: primary.y + primary.height + body.s.spacing
            width: main.inner
            height: Math.max(0, main.height - body.s.pad_y - y)

            Item {
                id: column
                objectName: "content_column"
                width: Math.max(0, contentRow.width - 14 - body.s.side)
                height: contentRow.height

                Flickable {
                    id: notesView
                    objectName: "notes_view"
                    // A pill the keys bring into view clears the fading edges.
                    readonly property real focus_margin: 26
                    width: column.width
                    height: Math.max(0, pillRow.y - 8)
                    clip: true
                    // The wheel and the bar scroll the notes; a drag with the pointer does not.
                    interactive: false
                    contentWidth: width
                    contentHeight: notesList.height
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                    ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }
                    WheelHandler {
                        onWheel: (event) => {
                            var most = Math.max(0, notesView.contentHeight - notesView.height)
                            notesView.contentY = Math.min(most, Math.max(0, notesView.contentY - event.angleDelta.y / 3))
                        }
                    }
                    Column {
                        id: notesList
                        objectName: "notes_list"
                        width: notesView.contentWidth
                        spacing: body.s.notes_gap
                        Repeater {
                            model: body.fin.notes
                            delegate: NoteRow {
                                required property int index
                                required property var model
                                width: notesList.width
                                text: model.text
                                detail: model.detail
                                tone: model.tone
                                main_label: model.action
                                alt_label: model.alt_action
                                // The row's own fields are read so that a changed row moves its focus.
                                main_focused: (model.weight, model.action, model.alt_action,
                                               body.fin.shows_focus(body.fin.note_main_stop(index)))
                                alt_focused: (model.weight, model.alt_action,
                                              body.fin.shows_focus(body.fin.note_alt_stop(index)))
                                text_size: body.s.note.text
                                detail_size: body.s.note.detail
                                action_text_size: body.s.note.pill_font
                                action_height: body.s.note.pill_height
                                dot_size: body.s.note.dot
                                padding_x: body.s.note.pad_x
                                padding_y: body.s.note.pad_y
                                row_min_height: body.s.note.min_height
                                onMain_clicked: body.fin.action("note-main", index)
                                onAlt_clicked: body.fin.action("note-alt", index)
                            }
                        }
                    }
                }
                ScrollEdges {
                    objectName: "notes_edges"
                    width: notesView.width
                    height: notesView.height
                    band: 26
                    ramp: 36
                    edge_color: "#08090C"
                    hidden_above: Math.max(0, notesView.contentY - notesView.originY)
                    hidden_below: Math.max(0, notesView.contentHeight - (notesView.contentY - notesView.originY) - notesView.height)
                }
                Row {
                    id: pillRow
                    objectName: "pill_row"
                    y: footer.y - 8 - height
                    height: body.s.pill_height
                    spacing: 8
                    ActionPill {
                        objectName: "save_log_pill"
                        text: body.fin.save_label
                        font_size: body.s.pill_font
                        side_gap: body.s.pill_side
                        pill_height: body.s.pill_height
                        focused: body.fin.shows_focus(body.fin.save_stop)
                        onClicked: body.fin.action("save-log", 0)
                    }
                    Loader {
                        objectName: "more_pill"
                        active: body.fin.has_more
                        sourceComponent: Component {
                            ActionPill {
                                text: body.fin.more_label
                                font_size: body.s.pill_font
                                side_gap: body.s.pill_side
                                pill_height: body.s.pill_height
                                focused: body.fin.shows_focus(body.fin.more_stop)
                                onClicked: body.fin.action("more", 0)
                            }
                        }
                    }
                }
                Text {
                    id: footer
                    objectName: "footer_note_text"
                    y: column.height - height
                    width: column.width
                    text: body.fin.footer_note
                    font.family: "Golos Text"
                    font.pixelSize: 12
                    color: "#6C737F"
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            FinishMouseSide {
                objectName: "side_panel"
                x: column.width + 14
                width: body.s.side
                height: contentRow.height
                fin: body.fin
                sizes: body.s
            }
        }
    }
}
