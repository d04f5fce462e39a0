// The screenshot rhythm of both install screens: every 5 s a tick, every second tick (10 s,
// 20 s, ...) the hidden layer gets the next picture and the two layers swap. Starts afresh with
// each screen.
import QtQuick

Item {
    id: rot
    property var shots: null
    property bool paused: false
    property int tick_interval: 5000

    property int shot_a: 0
    property int shot_b: 0
    property bool showing_b: false
    property bool even_tick: true
    readonly property int count: shots ? shots.count : 0

    onCountChanged: {
        shot_a = 0
        shot_b = 0
        showing_b = false
    }
    Timer {
        objectName: "shot_rotation_timer"
        interval: rot.tick_interval
        repeat: true
        running: rot.count >= 2 && !rot.paused
        onTriggered: {
            rot.even_tick = !rot.even_tick
            if (!rot.even_tick || rot.count < 2) return
            if (rot.showing_b) {
                rot.shot_a = rot.shot_b + 1 < rot.count ? rot.shot_b + 1 : 0
                rot.showing_b = false
            } else {
                rot.shot_b = rot.shot_a + 1 < rot.count ? rot.shot_a + 1 : 0
                rot.showing_b = true
            }
        }
    }
}
