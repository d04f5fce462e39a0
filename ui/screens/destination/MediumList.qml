// Every medium of `media` as a card, in model order; the chosen one (`medium`) and the focused
// one (`focus_index`) are marked. It is exactly as tall as its cards and never scrolls.
import QtQuick

Column {
    id: list
    property var media: null
    property int medium: -1
    property int focused: -1
    property string free_word: ""
    property var sizes
    signal pick(int index)

    spacing: sizes.list_spacing
    Repeater {
        model: list.media
        delegate: MediumCard {
            width: list.width
            sizes: list.sizes
            kind: model.kind
            root: model.filesystem
            free: model.free
            label: model.name
            folder: model.folder
            problem: model.problem
            removable: model.removable
            usable: model.usable
            chosen: index === list.medium
            focused: index === list.focused
            free_word: list.free_word
            onClicked: list.pick(index)
        }
    }
}
