// One row of the components or settings list: the group caption where a group starts, then the
// card (mark, title, description, recommended badge, size). A locked card is dimmed and ignores
// clicks; its caption is not dimmed.
import QtQuick
import Quorvex

Column {
    id: row
    property var sizes
    property int index_in_list: 0
    property bool focused: false
    property string recommended_text: ""
    property string detail: ""
    property string size: ""
    property string group: ""
    property string row_id: ""
    property string title: ""
    property string select: ""
    property bool locked: false
    property bool group_start: false
    property bool recommended: false
    property bool checked: false
    signal picked(string id)

    spacing: 4
    // The caption is never cut; the card keeps its mark, gaps, badge and size.
    readonly property real min_width: Math.max(group_start && caption.item ? caption.item.implicitWidth : 0,
                                               12 + 20 + 10 + (recommended ? badge_width : 0) + 10 + size_text.implicitWidth + 12)
    readonly property real badge_width: text_column.badge_item ? text_column.badge_item.implicitWidth : 0

    Loader {
        id: caption
        objectName: "group_caption"
        active: row.group_start
        width: row.width
        sourceComponent: Component {
            Text {
                width: row.width
                text: row.group
                font.pixelSize: row.sizes.caption
                font.letterSpacing: 1
                color: "#6C737F"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Rectangle {
        id: card
        objectName: "row_card"
        width: row.width
        height: Math.max(row.sizes.card_min, text_column.height + row.sizes.card_pad)
        opacity: row.locked ? 0.72 : 1
        radius: 8
        color: row.locked ? "#0B0E12" : row.checked ? "#2A1E0E" : touch.containsMouse ? "#191D24" : "#0E1117"
        border.width: row.focused ? 2 : 1
        border.color: row.focused ? "#F2B457" : (row.checked && !row.locked) ? "#E8A33D" : "#23262D"
        FocusRing { active: row.focused; target_radius: 8 }

        MouseArea {
            id: touch
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: row.locked ? Qt.ArrowCursor : Qt.PointingHandCursor
            onClicked: if (!row.locked) row.picked(row.row_id)
        }
        Mark {
            objectName: "mark"
            x: 12
            y: (card.height - 20) / 2
            checked: row.checked
            locked: row.locked
            radio: row.select === "one"
        }
        Column {
            id: text_column
            x: 42
            width: Math.max(0, card.width - 42 - 10 - size_text.width - 12)
            y: (card.height - height) / 2
            spacing: 1
            readonly property Item badge_item: badge.item
            Text {
                objectName: "label_text"
                width: parent.width
                text: row.title
                font.pixelSize: row.sizes.label
                font.weight: 600
                color: "#F2F3F5"
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Loader {
                active: row.detail !== ""
                width: parent.width
                sourceComponent: Component {
                    Text {
                        objectName: "detail_text"
                        width: text_column.width
                        text: row.detail
                        font.pixelSize: row.sizes.detail
                        color: "#6C737F"
                        wrapMode: Text.WordWrap
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
            Loader {
                id: badge
                active: row.recommended
                width: parent.width
                sourceComponent: Component {
                    Text {
                        objectName: "recommended_badge"
                        width: text_column.width
                        text: row.recommended_text
                        font.pixelSize: row.sizes.badge
                        color: "#E8A33D"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }
        Text {
            id: size_text
            objectName: "size_text"
            x: card.width - 12 - width
            width: implicitWidth
            height: card.height
            text: row.size
            font.family: "JetBrains Mono"
            font.pixelSize: row.sizes.size_text
            color: "#6C737F"
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
