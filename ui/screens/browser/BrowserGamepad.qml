// The gamepad browser's panel: title and the folder shown, the place chips, the sub-folders
// (scrolled so the focused one shows), the install folder that choosing gives, and Cancel, Up
// and the choose button. The focus runs over the chips, the folders, Up and choose.
import QtQuick
import Quorvex
import "../../Assets.js" as Assets
import "../../widgets/ChipRow.js" as Chips

Item {
    id: panel
    property string title: ""
    property string at: ""
    property string places_caption: ""
    property var places: null
    property string folders_caption: ""
    property var folders: null
    property string error: ""
    property string chosen_caption: ""
    property string destination: ""
    property string refusal: ""
    property string cancel_label: ""
    property string up_label: ""
    property string here_label: ""
    property int focus_index: 0
    property bool show_glyphs: true
    signal cancel()
    signal choose()
    signal up()
    signal enter(int index)
    signal place(int index)

    readonly property bool refused: refusal !== ""
    readonly property int place_count: places ? places.count : 0
    readonly property int folder_count: folders ? folders.count : 0
    readonly property int folder_focus: Math.max(-2147483648, Math.min(2147483647, focus_index - place_count))

    readonly property real places_h: place_count > 0 ? places_caption_text.implicitHeight + 6 + 48 : 0
    readonly property real top_h: header.height + 14 + (place_count > 0 ? places_h + 14 : 0)
    readonly property real folder_block_min: folders_caption_text.implicitHeight + 6
    implicitHeight: top_h + folder_block_min + 14 + 72 + 14 + 48

    Column {
        id: header
        width: panel.width
        spacing: 2
        Text {
            objectName: "browser_title"
            width: parent.width
            clip: true
            text: panel.title
            font.family: "Manrope"
            font.pixelSize: 32
            font.weight: 800
            color: "#F2F3F5"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "location_line"
            width: parent.width
            text: panel.at
            font.family: "JetBrains Mono"
            font.pixelSize: 15
            color: "#6C737F"
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Loader {
        objectName: "places_section"
        active: panel.place_count > 0
        y: header.height + 14
        width: panel.width
        sourceComponent: Component {
            Item {
                height: panel.places_h
                Text {
                    width: panel.width
                    clip: true
                    text: panel.places_caption
                    font.pixelSize: 12
                    font.letterSpacing: 1
                    color: "#6C737F"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                // The chips share the panel's width: a long name gives way before the others, no
                // chip goes below its minimum, and a row still too wide scrolls sideways (the
                // focus ring brings its chip into view). The scroll area reaches past the row on
                // every side, so its clip leaves the ring whole.
                Flickable {
                    id: chip_scroll
                    objectName: "place_chip_scroll"
                    readonly property real ring_room: 6
                    x: -ring_room
                    y: places_caption_text.implicitHeight + 6 - ring_room
                    width: panel.width + 2 * ring_room
                    height: 48 + 2 * ring_room
                    clip: true
                    contentWidth: chip_row.width + 2 * ring_room
                    contentHeight: height
                    flickableDirection: Flickable.HorizontalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    Row {
                        id: chip_row
                        x: chip_scroll.ring_room
                        y: chip_scroll.ring_room
                        height: 48
                        spacing: 8
                        readonly property var widths: {
                            var pref = [], min = []
                            for (var i = 0; i < chips.count; ++i) {
                                var c = chips.itemAt(i)
                                pref.push(c ? c.natural_w : 0)
                                min.push(c ? c.min_w : 0)
                            }
                            return Chips.giveWay(pref, min, panel.width, spacing)
                        }
                        Repeater {
                            id: chips
                            model: panel.places
                            delegate: PlaceChip {
                                width: index < chip_row.widths.length ? chip_row.widths[index] : natural_w
                                label: model.title
                                detail: model.detail
                                focused: index === panel.focus_index
                                onClicked: panel.place(index)
                            }
                        }
                    }
                }
            }
        }
    }
    // Measures the places caption's line for the section's height.
    Text {
        id: places_caption_text
        visible: false
        text: panel.places_caption
        font.pixelSize: 12
        font.letterSpacing: 1
    }

    Item {
        id: folder_block
        objectName: "folder_block"
        y: panel.top_h
        width: panel.width
        height: Math.max(panel.folder_block_min, panel.height - panel.top_h - 14 - 72 - 14 - 48)
        Text {
            id: folders_caption_text
            objectName: "folders_caption"
            width: parent.width
            clip: true
            text: panel.error !== "" ? panel.error : panel.folders_caption
            font.pixelSize: 12
            font.letterSpacing: 1
            color: panel.error !== "" ? "#ECCC54" : "#6C737F"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Flickable {
            id: folder_list
            objectName: "folder_list"
            // The scroll area reaches past the rows' box on every side, so its clip leaves the
            // focus ring (5 outside a row) whole; `rows_height` is the rows' own view.
            readonly property real ring_room: 6
            readonly property real rows_height: height - 2 * ring_room
            x: -ring_room
            y: folders_caption_text.implicitHeight + 6 - ring_room
            width: parent.width + 2 * ring_room
            height: parent.height - (folders_caption_text.implicitHeight + 6) + 2 * ring_room
            clip: true
            contentWidth: folder_column.width + 2 * ring_room
            contentHeight: folder_column.height + 2 * ring_room
            boundsBehavior: Flickable.StopAtBounds
            // Just far enough that the focused folder ends 4 above the bottom, never past the end.
            readonly property real wanted_y: panel.folder_focus <= 0 ? 0
                : Math.min(Math.max(0, 56 * (panel.folder_focus + 1) - rows_height), Math.max(0, contentHeight - height))
            contentY: wanted_y
            Column {
                id: folder_column
                x: folder_list.ring_room
                y: folder_list.ring_room
                width: Math.max(folder_list.width - 2 * folder_list.ring_room, widest)
                spacing: 4
                readonly property real widest: {
                    var m = 0
                    for (var i = 0; i < folder_rep.count; ++i) {
                        var r = folder_rep.itemAt(i)
                        if (r) m = Math.max(m, r.min_width)
                    }
                    return m
                }
                Repeater {
                    id: folder_rep
                    model: panel.folders
                    delegate: FolderRowGamepad {
                        width: folder_column.width
                        name: model.name
                        note: model.refusal
                        focused: index === panel.folder_focus
                        onClicked: panel.enter(index)
                    }
                }
            }
        }
    }

    Rectangle {
        id: strip
        objectName: "destination_strip"
        y: folder_block.y + folder_block.height + 14
        width: panel.width
        height: 72
        color: "#0B0E12"
        border.width: 1
        border.color: panel.refused ? "#4A3517" : "#16191F"
        radius: 10
        Column {
            x: 14
            width: parent.width - 28
            y: (72 - height) / 2
            spacing: 2
            Text {
                width: parent.width
                clip: true
                text: panel.chosen_caption
                font.pixelSize: 11
                font.letterSpacing: 1
                color: "#6C737F"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "destination_line"
                width: parent.width
                text: panel.destination
                font.family: "JetBrains Mono"
                font.pixelSize: 15
                color: panel.refused ? "#ECCC54" : "#F2F3F5"
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Item {
        objectName: "action_bar"
        y: strip.y + 72 + 14
        width: panel.width
        height: 48
        GlyphButton {
            objectName: "cancel_button"
            glyph: Assets.glyph_menu
            text: panel.cancel_label
            show_glyph: panel.show_glyphs
            onClicked: panel.cancel()
        }
        GlyphButton {
            objectName: "up_button"
            x: choose_button.x - 12 - width
            glyph: Assets.glyph_b
            text: panel.up_label
            show_glyph: panel.show_glyphs
            focused: panel.folder_focus === panel.folder_count
            onClicked: panel.up()
        }
        PrimaryButton {
            id: choose_button
            objectName: "choose_button"
            x: parent.width - width
            width: implicitWidth
            text: panel.refused ? panel.refusal : panel.here_label
            focused: panel.folder_focus === panel.folder_count + 1
            onClicked: if (panel.refusal === "") panel.choose()
        }
    }
}
