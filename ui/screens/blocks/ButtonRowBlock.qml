// A row of main buttons packed from the left, one focus stop each; a click reports the button.
import QtQuick
import Quorvex

Item {
    id: block
    property var row: null
    property int focused_stop: 0
    signal action(string id, int index)

    readonly property int count: buttons.count
    readonly property real min_h: count > 0 ? 48 : 0
    readonly property real pref_h: min_h
    readonly property real max_h: min_h
    readonly property bool stretch: false
    implicitWidth: strip.implicitWidth

    Row {
        id: strip
        spacing: 12
        Repeater {
            id: buttons
            model: block.row ? block.row.items : null
            delegate: PrimaryButton {
                required property int index
                required text
                objectName: "block_button"
                width: implicitWidth
                focused: block.row && block.focused_stop === block.row.focus_base + index
                onClicked: block.action(block.row.id, index)
            }
        }
    }
}
