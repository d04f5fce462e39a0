// Cuts an element's corners round by covering them with the colour behind it (Qt Quick clips
// only to rectangles).
import QtQuick
import QtQuick.Shapes

Item {
    id: corners
    property real radius: 8
    property color outside: "#08090C"

    Repeater {
        model: 4
        delegate: Shape {
            required property int index
            readonly property bool is_right: index === 1 || index === 2
            readonly property bool is_bottom: index >= 2
            x: is_right ? corners.width - corners.radius : 0
            y: is_bottom ? corners.height - corners.radius : 0
            width: corners.radius
            height: corners.radius
            transform: Scale {
                origin.x: corners.radius / 2
                origin.y: corners.radius / 2
                xScale: is_right ? -1 : 1
                yScale: is_bottom ? -1 : 1
            }
            ShapePath {
                strokeWidth: -1
                fillColor: corners.outside
                startX: 0; startY: 0
                PathLine { x: corners.radius; y: 0 }
                PathArc { x: 0; y: corners.radius; radiusX: corners.radius; radiusY: corners.radius; direction: PathArc.Counterclockwise }
                PathLine { x: 0; y: 0 }
            }
        }
    }
}
