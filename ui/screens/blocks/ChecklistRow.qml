// One checklist line tinted by its status, with a square badge; a pending badge pulses on the
// page's shared clock, so every pending badge on screen is in step.
import QtQuick

Rectangle {
    id: line
    property string text: ""
    property string tone: ""
    property string value: ""
    property bool gamepad: true
    property Item page: null

    readonly property bool ok: tone === "ok"
    readonly property bool warn: tone === "warn"
    readonly property bool error: tone === "error"
    readonly property bool pending: tone === "pending"
    readonly property real badge: gamepad ? 20 : 16
    readonly property real pad: gamepad ? 16 : 12
    readonly property real gap: gamepad ? 12 : 10
    // 0.45 .. 0.80 on a 2880 ms period; exactly 1 for every other status.
    readonly property real pulse: pending && page ? 0.45 + 0.35 * (Math.sin(page.pulse_ms * 0.125 * Math.PI / 180) + 1) / 2 : 1

    // Counted on the page while this badge needs its clock.
    property bool counted: false
    function count_pulse() {
        var want = pending && page !== null
        if (want === counted) return
        if (page) page.pulse_users += want ? 1 : -1
        counted = want
    }
    onPendingChanged: count_pulse()
    onPageChanged: count_pulse()
    Component.onCompleted: count_pulse()
    Component.onDestruction: if (counted && page) page.pulse_users -= 1

    height: gamepad ? 46 : 32
    radius: gamepad ? 8 : 5
    color: ok ? "#12301F" : warn ? "#332B12" : error ? "#3A1E1A" : "#13161B"
    border.width: 1
    border.color: ok ? "#1E4A31" : warn ? "#4A3517" : error ? "#5A2A22" : "#23262D"

    Item {
        objectName: "checklist_badge"
        x: line.pad
        y: (line.height - line.badge) / 2
        width: line.badge
        height: line.badge
        opacity: line.pulse
        Rectangle {
            anchors.fill: parent
            radius: 5
            color: line.ok ? "#4BDE87" : line.warn ? "#ECCC54" : line.error ? "#F2604C" : "transparent"
            border.width: line.pending ? 2 : 0
            border.color: "#333842"
            Text {
                x: (parent.width - width) / 2
                y: (parent.height - height) / 2
                text: line.ok ? "✓" : line.warn ? "!" : line.error ? "✗" : ""
                font.family: "Golos Text"
                font.pixelSize: line.gamepad ? 13 : 10.4
                font.weight: 700
                color: "#0B0E12"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
    Text {
        objectName: "checklist_label"
        x: line.pad + line.badge + line.gap
        width: (detail.item ? detail.x : line.width - line.pad) - x - (detail.item ? line.gap : 0)
        height: line.height
        text: line.text
        color: line.pending ? "#6C737F" : "#F2F3F5"
        font.family: "Golos Text"
        font.pixelSize: line.gamepad ? 16 : 13
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Loader {
        id: detail
        objectName: "checklist_detail"
        active: line.value !== ""
        x: line.width - line.pad - width
        height: line.height
        sourceComponent: Component {
            Text {
                text: line.value
                font.family: "JetBrains Mono"
                font.pixelSize: line.gamepad ? 14 : 11
                color: "#6C737F"
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
