// The install progress bar of both looks: the easing amber fill with its sheen and the glow
// strip under it, a pulse while the amount is unknown, the percent drawn twice so it reads dark
// on the fill and light on the track, and the glint at the fill's leading edge. Red on failure.
import QtQuick

Rectangle {
    id: bar
    property real progress: 0
    property bool known: false
    property bool failed: false
    // The fill eases from the first layout on, never into its first value.
    property bool settled: false

    readonly property real clamped: isNaN(progress) ? 1 : Math.max(Math.min(progress, 1), 0)
    readonly property string percent_text: known ? percent(progress) : ""
    readonly property real fill_target: width * (known ? clamped : 1)
    property real fill_width: fill_target
    readonly property bool glint_shown: known && clamped > 0.001 && clamped < 0.999
    readonly property color base: failed ? "#F2604C" : "#E8A33D"
    readonly property color light: failed ? "#FF8C7A" : "#F2B457"
    readonly property color dark: failed ? "#BD4B3B" : "#B57F30"

    // Rounded half away from zero, not clamped: 1.5 reads 150%, -0.125 reads -13%.
    function percent(p) {
        var v = p * 100
        var r = v < 0 ? -Math.round(-v) : Math.round(v)
        return (r === 0 ? 0 : r) + "%"
    }
    function alpha(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    height: 36
    radius: 8
    color: "#1C1D22"

    Behavior on fill_width {
        enabled: bar.settled
        NumberAnimation { duration: 140; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }
    Component.onCompleted: Qt.callLater(() => { bar.settled = true })

    Item {
        objectName: "bar_glow"
        x: 0
        y: bar.height
        width: bar.fill_target
        height: 6
        opacity: 0.7
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0; color: bar.alpha(bar.base, bar.failed ? 0.45 : 0.28) }
                GradientStop { position: 1; color: bar.alpha(bar.base, 0) }
            }
        }
    }
    // The track's rounded clip, made of the fill's own rounded corners: the fill is drawn as a
    // rounded body that never leaves the track.
    Item {
        id: track
        objectName: "bar_track"
        anchors.fill: parent
        Loader {
            objectName: "percent_on_track"
            active: bar.percent_text !== ""
            anchors.fill: parent
            sourceComponent: Component {
                Text {
                    text: bar.percent_text
                    font.family: "Manrope"
                    font.pixelSize: 19
                    font.weight: 700
                    color: "#A2A8B2"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
        Item {
            id: fill_layer
            objectName: "bar_fill"
            width: bar.fill_width
            height: bar.height
            clip: true
            opacity: bar.known ? 1 : pulse.value
            Rectangle {
                // As wide as the track, rounded like it, shown up to the fill's width.
                width: bar.width
                height: bar.height
                radius: bar.radius
                gradient: Gradient {
                    GradientStop { position: 0; color: bar.light }
                    GradientStop { position: 0.46; color: bar.base }
                    GradientStop { position: 1; color: bar.dark }
                }
            }
            Rectangle {
                objectName: "fill_highlight"
                x: 0
                y: 3
                width: bar.fill_width
                height: 1
                color: Qt.rgba(1, 1, 1, 0.22)
            }
            Loader {
                objectName: "percent_on_fill"
                active: bar.percent_text !== ""
                width: bar.width
                height: bar.height
                sourceComponent: Component {
                    Text {
                        text: bar.percent_text
                        font.family: "Manrope"
                        font.pixelSize: 19
                        font.weight: 700
                        color: "#0B0E12"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
    }
    // 0.34 to 0.60 and back every 3240 ms while the amount cannot be told.
    QtObject {
        id: pulse
        property real t: 0
        readonly property real value: 0.34 + 0.26 * 0.5 * (1 + Math.sin(t / 9 * Math.PI / 180))
    }
    FrameAnimation {
        running: !bar.known && bar.visible
        onTriggered: pulse.t += frameTime * 1000
    }
    Loader {
        objectName: "edge_glow"
        active: bar.glint_shown
        x: bar.width * bar.clamped - 5
        y: 0
        width: 10
        height: bar.height
        sourceComponent: Component {
            Rectangle {
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: bar.alpha(bar.base, 0) }
                    GradientStop { position: 0.5; color: bar.failed ? Qt.rgba(0xF2 / 255, 0x60 / 255, 0x4C / 255, 0.85) : Qt.rgba(0xF2 / 255, 0xB4 / 255, 0x57 / 255, 0.85) }
                    GradientStop { position: 1; color: bar.alpha(bar.base, 0) }
                }
            }
        }
    }
}
