// The gamepad title bar's step indicator: one slate pill per step, the current one amber and
// twice as long, packed against the right edge.
import QtQuick

Item {
    id: dots
    property int total: 8
    property int current: 1
    readonly property int count: Math.max(total, 0)
    readonly property bool has_current: current >= 1 && current <= count
    readonly property real natural_width: count > 0 ? 22 * count + (has_current ? 22 : 0) + 6 * (count - 1) : 0

    implicitWidth: natural_width
    implicitHeight: count > 0 ? 6 : 0

    Row {
        x: dots.width - dots.natural_width
        height: dots.height
        spacing: 6
        Repeater {
            model: dots.count
            delegate: Item {
                required property int index
                readonly property bool is_current: index + 1 === dots.current
                width: dot.width
                height: dots.height
                Rectangle {
                    id: dot
                    objectName: "dot"
                    y: (dots.height - 6) / 2
                    width: parent.is_current ? 44 : 22
                    height: 6
                    radius: 3
                    color: parent.is_current ? "#E8A33D" : "#333842"
                }
            }
        }
    }
}
