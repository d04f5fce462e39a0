// The destination screen's one body, placed by each frame with its look fixed (`gamepad`).
// It has five slots: the caption, the medium card, the medium list, the X glyph row and the
// change-folder button row; the other look's slots are Loaders that never load, so nothing of
// them is created or drawn. Above them the title and note, below them the folder bar with the
// chosen medium's folder and what the install leaves there.
// Gamepad: fills the band between the frame's title bar and footer (content 96 in, 16 down).
// Mouse: placed by the frame's screen box (x 24, the content width less 48).
import QtQuick
import Quorvex
import "../../Assets.js" as Assets
import "../../Nav.js" as Nav

Item {
    id: body
    property bool gamepad: true

    readonly property var card_sizes: gamepad
        ? { pad: 18, spacing: 16, tile: 48, title: 22, kind: 15, folder: 14, warn: 15, free: 26, list_spacing: 12 }
        : { pad: 12, spacing: 12, tile: 34, title: 16, kind: 12, folder: 12, warn: 12, free: 18, list_spacing: 8 }
    readonly property real pad_x: gamepad ? 96 : 0
    readonly property real pad_y: gamepad ? 16 : 0
    readonly property real gap: gamepad ? 18 : 12
    readonly property real bar_h: gamepad ? 76 : 56

    // Slot conditions: the look's own parts follow the window, the other look's are false.
    readonly property bool caption_shown: gamepad && !qv.media_expanded
    readonly property bool card_shown: gamepad && !qv.media_expanded
    readonly property bool list_shown: !gamepad || qv.media_expanded
    readonly property bool glyph_row_shown: gamepad
    readonly property bool button_row_shown: !gamepad

    // The root's stop table: the change-folder control's stop, then the rows' or the card's.
    readonly property int change_stop: Nav.destChangeStop(qv)
    // Nothing shows the focus while a layer covers the screen.
    readonly property int focus_at: Nav.screenFocus(typeof root === "undefined" ? null : root, qv)
    readonly property bool change_focused: focus_at === change_stop

    // The chosen medium: row `medium` of `media`, else the blank record. A row changed or
    // rewritten in place bumps `rev`, which the look-up reads.
    property int rev: 0
    Connections {
        target: qv.media
        function onDataChanged() { body.rev++ }
        function onModelReset() { body.rev++ }
        function onRowsInserted() { body.rev++ }
        function onRowsRemoved() { body.rev++ }
    }
    readonly property var chosen_medium: {
        body.rev
        var m = qv.media
        var i = qv.medium
        var blank = { kind: "", root: "", free: "", label: "", folder: "", problem: "", remaining: "",
                      removable: false, usable: false }
        if (!m || i < 0 || i >= m.count) return blank
        return { kind: m.get(i, "kind"), root: m.get(i, "filesystem"), free: m.get(i, "free"),
                 label: m.get(i, "name"), folder: m.get(i, "folder"), problem: m.get(i, "problem"),
                 remaining: m.get(i, "remaining"), removable: m.get(i, "removable"), usable: m.get(i, "usable") }
    }
    readonly property bool usable: chosen_medium.usable

    readonly property string title_text: (gamepad && !qv.media_expanded)
        ? qv.dest_installing_to + " " + chosen_medium.label : qv.dest_title
    readonly property string note_text: (gamepad && !qv.media_expanded)
        ? (usable ? qv.dest_best_note : chosen_medium.problem)
        : qv.dest_checked_note + " " + qv.needed_text
    readonly property string status_text: usable ? qv.dest_remaining_prefix + " " + chosen_medium.remaining
                                                 : chosen_medium.problem

    readonly property real content_w: width - 2 * pad_x
    readonly property real content_h: height - 2 * pad_y
    readonly property real header_natural: (caption.active ? caption.height + 4 : 0) + title.implicitHeight + 4 + note.implicitHeight
    readonly property real middle_natural: card_shown ? card_slot.implicitHeight : list_shown ? list_slot.implicitHeight : 0
    implicitHeight: 2 * pad_y + header_natural + gap + middle_natural + gap + bar_h
    implicitWidth: 2 * pad_x + Math.max(title.implicitWidth, bar.natural_w)

    // The gamepad list takes every spare pixel; otherwise the middle keeps its height and the
    // header's texts share what is left, each at the top of its share.
    readonly property bool list_stretches: gamepad && list_shown
    readonly property real middle_h: list_stretches
        ? Math.max(0, content_h - header_natural - 2 * gap - bar_h) : middle_natural
    readonly property real header_h: list_stretches ? header_natural : Math.max(header_natural, content_h - middle_h - 2 * gap - bar_h)
    readonly property real share: (header_h - header_natural) / (caption.active ? 3 : 2)

    Item {
        id: column
        objectName: "content_column"
        x: body.pad_x
        y: body.pad_y
        width: body.content_w
        height: body.content_h

        Loader {
            id: caption
            objectName: "caption_slot"
            active: body.caption_shown
            width: column.width
            sourceComponent: Component {
                Text {
                    width: column.width
                    text: qv.dest_caption
                    font.pixelSize: 14
                    font.letterSpacing: 1.2
                    color: "#E8A33D"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
        Text {
            id: title
            objectName: "dest_title"
            y: caption.active ? caption.height + body.share + 4 : 0
            width: column.width
            elide: Text.ElideRight
            text: body.title_text
            font.family: "Manrope"
            font.pixelSize: body.gamepad ? 44 : 24
            font.weight: 800
            color: "#F2F3F5"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            id: note
            objectName: "dest_note"
            y: title.y + title.implicitHeight + body.share + 4
            width: column.width
            text: body.note_text
            font.pixelSize: body.gamepad ? 19 : 13
            wrapMode: Text.WordWrap
            color: body.usable ? "#A2A8B2" : "#ECCC54"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Loader {
            id: card_slot
            objectName: "card_slot"
            active: body.card_shown
            y: body.header_h + body.gap
            width: column.width
            sourceComponent: Component {
                MediumCard {
                    objectName: "medium_card"
                    width: column.width
                    sizes: body.card_sizes
                    kind: body.chosen_medium.kind
                    root: body.chosen_medium.root
                    free: body.chosen_medium.free
                    label: body.chosen_medium.label
                    folder: body.chosen_medium.folder
                    problem: body.chosen_medium.problem
                    removable: body.chosen_medium.removable
                    usable: body.chosen_medium.usable
                    chosen: true
                    focused: body.focus_at === 0
                    free_word: qv.dest_free_word
                    onClicked: qv.next_screen()
                }
            }
        }
        Loader {
            id: list_slot
            objectName: "list_slot"
            active: body.list_shown
            y: body.header_h + body.gap
            width: column.width
            height: body.middle_h
            sourceComponent: Component {
                Item {
                    implicitHeight: rows.height
                    MediumList {
                        id: rows
                        objectName: "medium_list"
                        width: column.width
                        sizes: body.card_sizes
                        media: qv.media
                        medium: qv.medium
                        focused: body.focus_at
                        free_word: qv.dest_free_word
                        onPick: (i) => qv.pick_medium(i)
                    }
                }
            }
        }

        Rectangle {
            id: bar
            objectName: "folder_bar"
            y: column.height - body.bar_h
            width: column.width
            height: body.bar_h
            radius: 10
            color: "#0B0E12"
            border.width: 1
            border.color: body.change_focused ? "#F2B457" : "#16191F"

            readonly property real control_w: (glyph_slot.active ? glyph_slot.width + 12 : 0)
                                              + (button_slot.active ? button_slot.width + 12 : 0)
            readonly property real natural_w: 16 + Math.max(path.implicitWidth, status.implicitWidth) + 12 + control_w
            // The path gives way first; the status line is never cut.
            readonly property real text_w: Math.max(status.implicitWidth,
                                                    Math.min(Math.max(path.implicitWidth, status.implicitWidth),
                                                             width - 16 - 12 - 12 - control_w))

            Column {
                x: 16
                width: bar.text_w
                y: (bar.height - height) / 2
                spacing: 2
                Text {
                    id: path
                    objectName: "path_line"
                    width: parent.width
                    text: body.chosen_medium.folder
                    font.family: "JetBrains Mono"
                    font.pixelSize: body.gamepad ? 15 : 13
                    color: "#F2F3F5"
                    elide: Text.ElideRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    id: status
                    objectName: "status_line"
                    width: parent.width
                    text: body.status_text
                    font.pixelSize: 12
                    color: body.usable ? "#6C737F" : "#ECCC54"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Loader {
                id: glyph_slot
                objectName: "glyph_row_slot"
                active: body.glyph_row_shown
                x: bar.width - 12 - (button_slot.active ? button_slot.width + 12 : 0) - width
                height: body.bar_h
                sourceComponent: Component {
                    Item {
                        implicitWidth: glyph_button.width
                        GlyphButton {
                            id: glyph_button
                            objectName: "change_glyph_button"
                            y: (body.bar_h - 48) / 2
                            glyph: Assets.glyph_x
                            text: qv.dest_change_label
                            show_glyph: qv.show_glyphs
                            focused: body.change_focused
                            onClicked: qv.browse_for_folder()
                        }
                    }
                }
            }
            Loader {
                id: button_slot
                objectName: "button_row_slot"
                active: body.button_row_shown
                x: bar.width - 12 - width
                height: body.bar_h
                sourceComponent: Component {
                    Item {
                        implicitWidth: change_button.implicitWidth
                        PrimaryButton {
                            id: change_button
                            objectName: "change_button"
                            y: (body.bar_h - 48) / 2
                            width: implicitWidth
                            text: qv.dest_change_label
                            focused: body.change_focused
                            onClicked: qv.browse_for_folder()
                        }
                    }
                }
            }
        }
    }
}
