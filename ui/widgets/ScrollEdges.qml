// Fade bands over a scrolling view where content is hidden above or below, and amber strips
// that flash when the host says the user ran into an edge. Takes no input.
import QtQuick

Item {
    id: edges
    property real hidden_above: 0
    property real hidden_below: 0
    property color edge_color: "#08090C"
    property real band: 30
    property real ramp: 48
    property real gutter: 0
    property real inset: 0
    property bool flash_top: false
    property bool flash_bottom: false

    readonly property real top_strength: Math.min(Math.max(hidden_above / ramp, 0), 1)
    readonly property real bottom_strength: Math.min(Math.max(hidden_below / ramp, 0), 1)
    property real top_glow: flash_top ? 1 : 0
    property real bottom_glow: flash_bottom ? 1 : 0
    readonly property real strip_width: width - 2 * inset - gutter

    function tint(c, a) { return Qt.rgba(c.r, c.g, c.b, Math.min(Math.max(a, 0), 1)) }

    Behavior on top_glow { NumberAnimation { duration: 240; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] } }
    Behavior on bottom_glow { NumberAnimation { duration: 240; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] } }

    Timer { interval: 120; running: edges.flash_top; onTriggered: edges.flash_top = false }
    Timer { interval: 120; running: edges.flash_bottom; onTriggered: edges.flash_bottom = false }

    Rectangle {
        objectName: "top_band"
        x: edges.inset; y: edges.inset; width: edges.strip_width; height: edges.band
        gradient: Gradient {
            GradientStop { position: 0; color: edges.tint(edges.edge_color, 0.92 * edges.top_strength) }
            GradientStop { position: 1; color: edges.tint(edges.edge_color, 0) }
        }
    }
    Rectangle {
        objectName: "top_strip"
        x: edges.inset; y: edges.inset; width: edges.strip_width; height: 10
        gradient: Gradient {
            GradientStop { position: 0; color: edges.tint("#E8A33D", edges.top_glow) }
            GradientStop { position: 1; color: edges.tint("#E8A33D", 0) }
        }
    }
    Rectangle {
        objectName: "bottom_band"
        x: edges.inset; y: edges.height - edges.inset - edges.band; width: edges.strip_width; height: edges.band
        gradient: Gradient {
            GradientStop { position: 0; color: edges.tint(edges.edge_color, 0) }
            GradientStop { position: 1; color: edges.tint(edges.edge_color, 0.92 * edges.bottom_strength) }
        }
    }
    Rectangle {
        objectName: "bottom_strip"
        x: edges.inset; y: edges.height - edges.inset - 10; width: edges.strip_width; height: 10
        gradient: Gradient {
            GradientStop { position: 0; color: edges.tint("#E8A33D", 0) }
            GradientStop { position: 1; color: edges.tint("#E8A33D", edges.bottom_glow) }
        }
    }
}
