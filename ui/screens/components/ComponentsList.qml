// The list of module choices or asked settings: heading, size line, problem banner, the rows
// (one card each, with a group caption where a group starts) and the note at the bottom.
// One list for both looks; `sizes` is the look's size set (ComponentsGamepad, ComponentsMouse).
// It fills the size its user gives it and reports its preferred height as implicitHeight; the
// frames bind its inputs once for the components screen and once for the settings screen.
import QtQuick
import Quorvex

Item {
    id: list
    property var rows: null
    property string title: ""
    property string size_line: ""
    property string problem: ""
    property string recommended_text: ""
    property string note: ""
    // The window's focus position; the row with this index wears the ring.
    property int focused: 0
    property var sizes: ({
        spacing: 12, heading: 32, size_line: 15, banner: 52, banner_text: 15, note: 14,
        row_spacing: 6, card_min: 56, card_pad: 16, caption: 13, label: 17, detail: 14,
        badge: 13, size_text: 14
    })
    signal pick(string id)

    readonly property bool has_banner: problem !== ""
    readonly property bool has_note: note !== ""
    readonly property real list_y: heading.height + sizes.spacing + (has_banner ? sizes.banner + sizes.spacing : 0)
    readonly property real note_h: (has_note && note_loader.item) ? note_loader.item.height : 0
    implicitHeight: list_y + row_column.height + (has_note ? sizes.spacing + note_h : 0)
    implicitWidth: Math.max(heading.implicitWidth, row_column.widest)

    Column {
        id: heading
        width: list.width
        spacing: 2
        Text {
            objectName: "heading_text"
            width: parent.width
            text: list.title
            font.family: "Manrope"
            font.pixelSize: list.sizes.heading
            font.weight: 800
            color: "#F2F3F5"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "size_line_text"
            width: parent.width
            text: list.size_line
            font.family: "Golos Text"
            font.pixelSize: list.sizes.size_line
            color: "#6C737F"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Loader {
        objectName: "problem_banner"
        active: list.has_banner
        y: heading.height + list.sizes.spacing
        width: list.width
        height: list.sizes.banner
        sourceComponent: Component {
            Rectangle {
                color: "#332B12"
                border.width: 1
                border.color: "#4A3517"
                radius: 8
                clip: true
                Text {
                    x: 12
                    width: parent.width - 24
                    height: parent.height
                    text: list.problem
                    font.pixelSize: list.sizes.banner_text
                    color: "#ECCC54"
                    wrapMode: Text.WordWrap
                    verticalAlignment: Text.AlignVCenter
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }

    // The rows' focus ring goes 5 outside a row: the scroll area reaches that far past the rows'
    // box on every side, so its clip never cuts the ring.
    readonly property real ring_room: 6
    Flickable {
        id: row_list
        objectName: "row_list"
        x: -list.ring_room
        y: list.list_y - list.ring_room
        width: list.width + 2 * list.ring_room
        height: Math.max(0, list.height - list.list_y - (list.has_note ? list.sizes.spacing + list.note_h : 0)) + 2 * list.ring_room
        clip: true
        contentWidth: row_column.width + 2 * list.ring_room
        contentHeight: row_column.height + 2 * list.ring_room
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: row_column
            objectName: "row_column"
            x: list.ring_room
            y: list.ring_room
            width: Math.max(list.width, widest)
            spacing: list.sizes.row_spacing
            // A row that cannot shrink to the list's width widens the content instead.
            readonly property real widest: {
                var m = 0
                for (var i = 0; i < rows_rep.count; ++i) {
                    var r = rows_rep.itemAt(i)
                    if (r) m = Math.max(m, r.min_width)
                }
                return m
            }
            Repeater {
                id: rows_rep
                model: list.rows
                delegate: ComponentsRow {
                    width: row_column.width
                    sizes: list.sizes
                    index_in_list: index
                    focused: index === list.focused
                    recommended_text: list.recommended_text
                    detail: model.description
                    size: model.size
                    group: model.group
                    row_id: model.id
                    title: model.title
                    select: model.mode
                    locked: model.locked
                    group_start: model.group_start
                    recommended: model.recommended
                    checked: model.checked
                    onPicked: (id) => list.pick(id)
                }
            }
        }
    }

    Loader {
        id: note_loader
        objectName: "note_text"
        active: list.has_note
        y: list.height - list.note_h
        width: list.width
        sourceComponent: Component {
            Text {
                width: list.width
                text: list.note
                font.pixelSize: list.sizes.note
                color: "#6C737F"
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
