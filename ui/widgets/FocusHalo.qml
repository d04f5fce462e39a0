// The gamepad focus ring; its user places it 5 outside the element (x = y = -5, size + 10).
import QtQuick

Rectangle {
    property real target_radius: 8
    color: "transparent"
    border.width: 5
    border.color: "#29E8A33D"
    radius: target_radius + 5
}
