// One storage medium: the drive marker, the title with its root-path badge and kind, the
// install folder, a warning line while the medium has a problem, and the free space on the
// right. The gamepad destination's big card is this with `chosen` always set; the medium lists
// of both looks repeat it. `sizes` is the look's size set; the card asks its height itself.
import QtQuick
import Quorvex

Item {
    id: card
    property string kind: ""
    property string root: ""
    property string free: ""
    property string label: ""
    property string folder: ""
    property string problem: ""
    property bool removable: false
    property bool usable: false
    property bool chosen: false
    property bool focused: false
    property string free_word: ""
    property var sizes: ({ pad: 18, spacing: 16, tile: 48, title: 22, kind: 15, folder: 14, warn: 15, free: 26 })
    signal clicked()

    readonly property bool warned: problem !== ""
    readonly property real content_h: Math.max(sizes.tile, info.natural_h, figures.natural_h)
    implicitHeight: content_h + 2 * sizes.pad
    implicitWidth: 2 * sizes.pad + sizes.tile + 3 * sizes.spacing + info.natural_w + figures.natural_w
    height: implicitHeight
    opacity: usable ? 1 : 0.72

    Rectangle {
        objectName: "medium_box"
        anchors.fill: parent
        radius: 10
        color: card.chosen ? "#2A1E0E" : "#0B0E12"
        border.width: (card.chosen || card.focused) ? 2 : 1
        border.color: card.focused ? "#F2B457" : card.chosen ? "#E8A33D" : "#16191F"
    }
    FocusRing { active: card.focused; target_radius: 10 }
    MouseArea {
        anchors.fill: parent
        onClicked: card.clicked()
    }
    Rectangle {
        objectName: "drive_marker"
        x: card.sizes.pad
        y: card.sizes.pad
        width: card.sizes.tile
        height: card.sizes.tile
        radius: 8
        color: card.chosen ? "#E8A33D" : "#16191F"
        Rectangle {
            objectName: "drive_glyph"
            x: card.sizes.tile / 3
            y: card.sizes.tile / 3
            width: card.sizes.tile / 3
            height: card.sizes.tile / 3
            radius: card.removable ? card.sizes.tile / 6 : 2
            color: card.chosen ? "#0B0E12" : "#6C737F"
        }
    }

    Item {
        id: info
        objectName: "info_column"
        readonly property real title_h: Math.max(22, title.implicitHeight, kind_text.implicitHeight)
        readonly property real natural_w: Math.max(title.implicitWidth + 10 + badge_natural + 10 + kind_text.implicitWidth,
                                                   folder_text.implicitWidth,
                                                   card.warned ? warn_probe.implicitWidth : 0)
        readonly property real natural_h: title_h + 4 + folder_text.implicitHeight
                                          + (card.warned && warn.item ? 4 + warn.item.height : 0)
        x: card.sizes.pad + card.sizes.tile + card.sizes.spacing
        // All spare width goes to the gap; when short, the folder and kind give way first.
        width: Math.max(0, Math.min(natural_w, card.width - x - 2 * card.sizes.spacing - figures.width - card.sizes.pad))
        height: natural_h
        y: card.sizes.pad + (card.content_h - natural_h) / 2

        // A title that does not fit gives way first, down to a third of the line, so the badge and
        // the kind keep their words; a badge that still does not fit is cut, then the kind, so
        // nothing of the line reaches past the column.
        readonly property real badge_natural: badge_text.implicitWidth + 16
        readonly property real kind_natural: kind_text.implicitWidth
        readonly property real title_floor: Math.min(title.implicitWidth, info.width / 3)
        readonly property real title_room: Math.max(title_floor, info.width - 20 - badge_natural - kind_natural)
        readonly property real badge_room: Math.max(0, info.width - title.width - 20 - kind_natural,
                                                    Math.min(badge_natural, info.width / 3))
        Text {
            id: title
            objectName: "drive_title"
            width: Math.min(implicitWidth, info.title_room)
            height: info.title_h
            elide: Text.ElideRight
            text: card.label
            font.family: "Manrope"
            font.pixelSize: card.sizes.title
            font.weight: 700
            color: card.usable ? "#F2F3F5" : "#6C737F"
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            id: badge
            objectName: "root_badge"
            x: title.width + 10
            width: Math.max(0, Math.min(info.badge_natural, info.badge_room, info.width - x))
            clip: true
            height: 22
            radius: 5
            color: "#12301F"
            border.width: 1
            border.color: "#1E4A31"
            Text {
                id: badge_text
                width: Math.max(0, Math.min(implicitWidth, badge.width - 16))
                elide: Text.ElideMiddle
                x: (badge.width - width) / 2
                y: (22 - height) / 2
                text: card.root
                font.family: "JetBrains Mono"
                font.pixelSize: 12
                color: "#4BDE87"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        Text {
            id: kind_text
            objectName: "kind_text"
            x: badge.x + badge.width + 10
            width: Math.max(0, info.width - x)
            // With no room left it draws nothing (a text of no width would draw unclipped).
            visible: width >= 1
            height: info.title_h
            text: card.kind
            font.pixelSize: card.sizes.kind
            color: "#6C737F"
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            id: folder_text
            objectName: "folder_line"
            y: info.title_h + 4
            width: info.width
            text: card.folder
            font.family: "JetBrains Mono"
            font.pixelSize: card.sizes.folder
            color: "#6C737F"
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        // Measures the warning's unwrapped width, which the column asks for.
        Text {
            id: warn_probe
            visible: false
            text: "⚠ " + card.problem
            font.pixelSize: card.sizes.warn
        }
        Loader {
            id: warn
            objectName: "warning_line"
            active: card.warned
            y: folder_text.y + folder_text.implicitHeight + 4
            width: info.width
            sourceComponent: Component {
                Text {
                    width: info.width
                    text: "⚠ " + card.problem
                    font.pixelSize: card.sizes.warn
                    color: "#ECCC54"
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }

    Column {
        id: figures
        objectName: "free_column"
        readonly property real natural_w: Math.max(free_text.implicitWidth, word_text.implicitWidth)
        readonly property real natural_h: free_text.implicitHeight + 2 + word_text.implicitHeight
        width: natural_w
        x: card.width - card.sizes.pad - width
        y: card.sizes.pad + (card.content_h - natural_h) / 2
        spacing: 2
        Text {
            id: free_text
            objectName: "free_amount"
            width: figures.width
            horizontalAlignment: Text.AlignRight
            text: card.free
            font.family: "Manrope"
            font.pixelSize: card.sizes.free
            font.weight: 800
            color: !card.usable ? "#6C737F" : card.chosen ? "#E8A33D" : "#F2F3F5"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            id: word_text
            width: figures.width
            horizontalAlignment: Text.AlignRight
            text: card.free_word
            font.pixelSize: 12
            color: "#6C737F"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
