// The tip rhythm of both install screens: every 5 s a tick, every second tick (5 s, 15 s, ...)
// fades the tip out, 260 ms later the next tip is put in. The position lives in `store`
// (the root's `tip_index`), so it outlives the screen and carries over between the looks.
import QtQuick

Item {
    id: rot
    property var tips: null
    property QtObject store: null
    property bool paused: false
    property int tick_interval: 5000
    property int fade_interval: 260

    property bool even_tick: true
    property bool fading: false
    readonly property int count: tips ? tips.count : 0
    readonly property int index: store ? store.tip_index : 0
    // Follows in-place edits of the shown row too.
    property int revision: 0
    readonly property string text: {
        revision
        return tips && index >= 0 && index < count ? String(tips.get(index, "text")) : ""
    }

    onCountChanged: {
        if (store && store.tip_index >= count) store.tip_index = 0
        fading = false
    }
    Connections {
        target: rot.tips
        ignoreUnknownSignals: true
        function onDataChanged() { rot.revision++ }
    }
    Timer {
        objectName: "tip_rotation_timer"
        interval: rot.tick_interval
        repeat: true
        running: rot.count >= 2 && !rot.paused
        onTriggered: {
            rot.even_tick = !rot.even_tick
            if (!rot.even_tick && rot.count >= 2) rot.fading = true
        }
    }
    Timer {
        objectName: "tip_fade_timer"
        interval: rot.fade_interval
        repeat: true
        running: rot.fading
        onTriggered: {
            if (rot.store) rot.store.tip_index = rot.store.tip_index + 1 < rot.count ? rot.store.tip_index + 1 : 0
            rot.fading = false
        }
    }
}
