// The components and settings list in the gamepad look: a band as wide as the frame's screen
// area, holding the list 96 in from each side and 16 from the top and bottom, in the large
// size set. The band asks the list's height plus 32.
import QtQuick
import Quorvex

Item {
    id: band
    property alias title: list.title
    property alias size_line: list.size_line
    property alias problem: list.problem
    property alias recommended_text: list.recommended_text
    property alias note: list.note
    property alias rows: list.rows
    property alias focused: list.focused
    signal pick(string id)

    implicitHeight: list.implicitHeight + 32
    implicitWidth: list.implicitWidth + 192

    ComponentsList {
        id: list
        objectName: "components_list"
        x: 96
        y: 16
        width: band.width - 192
        height: band.height - 32
        sizes: ({
            spacing: 12, heading: 32, size_line: 15, banner: 52, banner_text: 15, note: 14,
            row_spacing: 6, card_min: 56, card_pad: 16, caption: 13, label: 17, detail: 14,
            badge: 13, size_text: 14
        })
        onPick: (id) => band.pick(id)
    }
}
