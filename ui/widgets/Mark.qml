// The check mark of a choice row: square, or round for a pick-one group; grey when locked.
import QtQuick

Rectangle {
    id: mark
    property bool checked: false
    property bool locked: false
    property bool radio: false
    width: 20
    height: 20
    color: "transparent"
    border.width: 2
    radius: radio ? 10 : 5
    border.color: (checked && !locked) ? "#E8A33D" : "#4C525C"
    Loader {
        active: mark.checked
        readonly property real side: mark.radio ? 9 : 11
        x: (20 - side) / 2
        y: (20 - side) / 2
        sourceComponent: Component {
            Rectangle {
                width: mark.radio ? 9 : 11
                height: width
                radius: mark.radio ? 5 : 2
                color: mark.locked ? "#4C525C" : "#E8A33D"
            }
        }
    }
}
