// The finish screen in the gamepad look: title bar with the install status, the result heading,
// the primary card, the notes and the save pill, the side panel with support texts, code tiles,
// report, wallet and mascot, and the footer with close, the hint and the primary button again.
// Everything is read from the wrapper `fin`; every press leaves through `fin.action`; the focus
// looks follow `fin.shows_focus`. `sizes` is the size set (the live one by default).
import QtQuick
import QtQuick.Controls
import Quorvex
import "../../Assets.js" as Assets
import "FinishSizes.js" as Sizes

Item {
    id: body
    objectName: "finish_gamepad_body"
    property var fin
    property var sizes: Sizes.gamepad_large
    readonly property var s: sizes

    // ---- title bar ----
    Rectangle {
        objectName: "title_bar"
        width: body.width
        height: 56
        color: "#0B0E12"

        Wordmark {
            objectName: "title_wordmark"
            x: 24
            y: (56 - height) / 2
        }
        Text {
            objectName: "status_line_text"
            x: 24 + 13 * 5.92 + 20
            width: Math.max(0, (chipSlot.active ? chipSlot.x : statusGroup.x) - 20 - x)
            height: 56
            text: body.fin.status_line
            font.family: "Golos Text"
            font.pixelSize: 15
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
            x: statusGroup.x - 20 - width
            y: 12
            sourceComponent: Component {
                ModeButton {
                    text: body.fin.mode_label
                    icon: body.fin.mode_icon
                    onClicked: body.fin.toggle_mode()
                }
            }
        }
        Item {
            id: statusGroup
            objectName: "status_group"
            width: 20 + 10 + badge.implicitWidth
            height: 56
            x: body.width - 24 - width
            ToneDot {
                objectName: "status_dot"
                tone: body.fin.tone
                size: 20
                glyph_size: 12
                y: 18
            }
            Text {
                id: badge
                objectName: "status_badge_text"
                x: 30
                height: 56
                text: body.fin.status_badge
                font.family: "JetBrains Mono"
                font.pixelSize: 14
                color: body.fin.tone === "error" ? "#F2604C" : body.fin.tone === "warn" ? "#ECCC54" : "#4BDE87"
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        Rectangle {
            objectName: "title_divider"
            y: 55
            width: body.width
            height: 1
            color: "#16191F"
        }
    }

    // ---- main column ----
    Item {
        id: column
        objectName: "content_column"
        x: body.s.pad_x
        y: 56 + body.s.top
        width: Math.max(0, body.width - 2 * body.s.pad_x - body.s.gap - body.s.side)
        height: Math.max(0, body.height - 132 - body.s.top)

        Item {
            id: headingRow
            objectName: "heading_row"
            width: column.width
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
                x: body.s.mark + 14
                width: Math.min(implicitWidth, Math.max(0, column.width - x))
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
            y: headingRow.height + 12
            width: column.width
            text: body.fin.subtitle
            font.family: "Golos Text"
            font.pixelSize: body.s.subtitle
            color: "#A2A8B2"
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            id: card
            objectName: "primary_card"
            readonly property bool focused: body.fin.has_ring
            y: subtitle.y + subtitle.height + body.s.spacing
            width: column.width
            height: body.s.primary
            radius: 12
            color: cardArea.pressed ? "#C4832A" : "#2A1E0E"
            border.width: 2
            border.color: "#E8A33D"
            FocusRing {
                objectName: "primary_halo"
                active: body.fin.has_ring
                target_radius: 12
            }
            MouseArea {
                id: cardArea
                anchors.fill: parent
                onClicked: body.fin.action("primary", 0)
            }
            Loader {
                id: cardGlyph
                objectName: "card_glyph"
                active: body.fin.show_glyphs
                x: 28
                y: (card.height - 52) / 2
                sourceComponent: Component { Glyph { source: Assets.glyph_a; size: 52 } }
            }
            Item {
                id: primaryTexts
                objectName: "primary_texts"
                x: 28 + (cardGlyph.active ? 52 + 22 : 0)
                width: Math.max(0, card.width - x - 28)
                height: primaryTitle.height + 4 + primaryDetail.height
                y: (card.height - height) / 2
                Text {
                    id: primaryTitle
                    objectName: "primary_title_text"
                    width: primaryTexts.width
                    text: body.fin.primary_title
                    font.family: "Manrope"
                    font.pixelSize: body.s.primary_title
                    font.weight: 800
                    color: "#F2F3F5"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    id: primaryDetail
                    objectName: "primary_detail_text"
                    y: primaryTitle.height + 4
                    width: primaryTexts.width
                    text: body.fin.primary_detail
                    font.family: "Golos Text"
                    font.pixelSize: body.s.primary_detail
                    color: "#A2A8B2"
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Flickable {
            id: notesView
            objectName: "notes_view"
            // A pill the keys bring into view clears the fading edges.
            readonly property real focus_margin: 40
            y: card.y + card.height + body.s.spacing
            width: column.width
            height: Math.max(0, pillRow.y - body.s.spacing - y)
            clip: true
            // Dragged by pointer or touch; only the sideways bar shows, and only when needed.
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: width
            contentHeight: notesList.height
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOff }
            ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }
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
                        row_min_height: body.s.note.min_height
                        onMain_clicked: body.fin.action("note-main", index)
                        onAlt_clicked: body.fin.action("note-alt", index)
                    }
                }
            }
        }
        ScrollEdges {
            objectName: "notes_edges"
            x: notesView.x
            y: notesView.y
            width: notesView.width
            height: notesView.height
            band: 40
            ramp: 48
            edge_color: "#08090C"
            hidden_above: Math.max(0, notesView.contentY - notesView.originY)
            hidden_below: Math.max(0, notesView.contentHeight - (notesView.contentY - notesView.originY) - notesView.height)
        }
        Item {
            id: pillRow
            objectName: "pill_row"
            y: column.height - height
            width: column.width
            height: body.s.save_height + 4
            ActionPill {
                id: savePill
                objectName: "save_log_pill"
                text: body.fin.save_label
                font_size: body.s.save_font
                pill_height: body.s.save_height
                glyph: Assets.glyph_x
                glyph_size: 26
                show_glyph: body.fin.show_glyphs
                focused: body.fin.shows_focus(body.fin.save_stop)
                onClicked: body.fin.action("save-log", 0)
            }
            // Where the log is, as the mouse look's side panel says it: its end is the file's name.
            Text {
                objectName: "log_path_text"
                x: savePill.width + 16
                width: Math.max(0, pillRow.width - x)
                anchors.verticalCenter: savePill.verticalCenter
                text: body.fin.log_label + " " + body.fin.log_path
                font.family: "JetBrains Mono"
                font.pixelSize: 14
                color: "#A2A8B2"
                elide: Text.ElideLeft
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    FinishGamepadSide {
        objectName: "side_panel"
        x: body.width - body.s.pad_x - body.s.side
        y: 56 + body.s.top
        width: body.s.side
        height: column.height
        fin: body.fin
        sizes: body.s
    }

    // ---- footer ----
    Rectangle {
        objectName: "footer_bar"
        y: body.height - 76
        width: body.width
        height: 76
        color: "#0B0E12"

        Rectangle {
            objectName: "footer_rule"
            y: 37.5
            width: body.width
            height: 1
            color: "#16191F"
        }
        ActionPill {
            id: closePill
            objectName: "close_pill"
            x: 24
            y: 12
            text: body.fin.close_label
            font_size: 16
            side_gap: 18
            pill_height: 52
            glyph: Assets.glyph_b
            glyph_size: 28
            show_glyph: body.fin.show_glyphs
            focused: body.fin.shows_focus(body.fin.close_stop)
            onClicked: body.fin.action("close", 0)
        }
        Text {
            objectName: "footer_hint_text"
            x: closePill.x + closePill.width + 12
            width: Math.max(0, footerButton.x - 12 - x)
            height: 76
            text: body.fin.hint
            font.family: "Golos Text"
            font.pixelSize: 15
            color: "#6C737F"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            id: footerButton
            objectName: "footer_button"
            width: 22 + (footerGlyph.active ? 28 + 10 : 0) + footerLabel.implicitWidth + 22
            height: 52
            x: body.width - 24 - width
            y: 12
            radius: 8
            color: footerArea.pressed ? "#C4832A" : footerArea.containsMouse ? "#F2B457" : "#E8A33D"
            MouseArea {
                id: footerArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: body.fin.action("primary", 0)
            }
            Loader {
                id: footerGlyph
                objectName: "footer_glyph"
                active: body.fin.show_glyphs
                x: 22
                y: (52 - 28) / 2
                sourceComponent: Component { Glyph { source: Assets.glyph_a; size: 28 } }
            }
            Text {
                id: footerLabel
                objectName: "footer_button_label"
                x: 22 + (footerGlyph.active ? 28 + 10 : 0)
                height: 52
                text: body.fin.primary_title
                font.family: "Golos Text"
                font.pixelSize: 17
                font.weight: 600
                color: "#0B0E12"
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
