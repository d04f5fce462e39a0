// One glowing spark per row of `sparks` across a progress card: hidden until the progress
// reaches its place, then large and bright, shrinking and dimming over the next 0.22. The
// install screens carry it switched off.
import QtQuick
import Quorvex
import "../Assets.js" as Assets

Item {
    id: strip
    property var sparks: null
    property real progress: 0
    property bool has_error: false
    readonly property real clamped: Math.max(Math.min(progress, 1), 0)

    Repeater {
        model: strip.sparks
        delegate: Item {
            required property real jitter
            required property real position
            readonly property real reveal: Math.max(Math.min((strip.clamped - position) / 0.22, 1), 0)
            readonly property bool reached: strip.clamped >= position
            readonly property real rest: Math.max(1 - reveal, 0)
            width: (7 + 13 * rest) * (0.75 + 0.5 * jitter)
            height: width
            x: position * strip.width - width / 2
            y: (strip.height - height) / 2
            opacity: 0.35 + 0.65 * rest * rest
            Behavior on width { NumberAnimation { duration: 160; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] } }
            Behavior on height { NumberAnimation { duration: 160; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] } }
            Behavior on opacity { NumberAnimation { duration: 160; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] } }
            Item {
                width: 0
                height: 0
                clip: !parent.reached
                Image {
                    width: parent.parent.width
                    height: parent.parent.height
                    source: strip.has_error ? Assets.glow_coral : Assets.glow_amber
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    Accessible.role: Accessible.Graphic
                }
            }
        }
    }
}
