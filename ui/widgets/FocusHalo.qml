// The focus ring, drawn 5 outside the element (x = y = -5, size + 10; FocusRing places it). A soft glow
// with a solid line in it, 2 clear of the element, so it reads on an amber fill and on the dark
// page alike and never looks like a chosen mark. While it shows, the scroll areas around it
// move the least that shows it whole.
import QtQuick
import "InView.js" as InView

Rectangle {
    id: halo
    objectName: "focus_ring"
    property real target_radius: 8
    color: "transparent"
    border.width: 5
    border.color: held ? "#12E8A33D" : "#29E8A33D"
    radius: target_radius + 5

    // Keys held by the window root: the line shows dim and fills from the left over the hold.
    // (FocusRing lifts it over the element's content meanwhile.)
    readonly property bool held: typeof root !== "undefined" && root !== null && root.holding === true
    readonly property real fill: held ? Math.max(0, Math.min(1, root.hold_fill)) : 1
    Rectangle {
        objectName: "focus_ring_line"
        x: 1
        y: 1
        width: halo.width - 2
        height: halo.height - 2
        color: "transparent"
        border.width: 2
        border.color: "#F2B457"
        radius: halo.target_radius + 4
        opacity: halo.held ? 0.3 : 1
    }
    // Over the element, clearing as the hold passes: the control is dim until keys act.
    Rectangle {
        objectName: "focus_ring_veil"
        visible: halo.held
        x: 5
        y: 5
        width: halo.width - 10
        height: halo.height - 10
        radius: halo.target_radius
        color: "#0B0E12"
        opacity: 0.6 * (1 - halo.fill)
    }
    Item {
        objectName: "focus_ring_fill"
        visible: halo.held
        x: 1
        y: 1
        width: (halo.width - 2) * halo.fill
        height: halo.height - 2
        clip: true
        Rectangle {
            width: halo.width - 2
            height: halo.height - 2
            color: "transparent"
            border.width: 2
            border.color: "#F2B457"
            radius: halo.target_radius + 4
        }
    }

    // Made with its element: wait until the layouts around it have placed it, or the scroll
    // areas would be moved to where a new element first stands (their top).
    property bool placed: true
    property bool waiting: false

    // The line and the element show whole; the glow's outermost pixel may not.
    // Under the window root, until a key has moved the focus, only a stop out of sight moves
    // the page: a page opens at its top unless what Return acts on lies below it. Once Tab has
    // wrapped round to the first stop, the page is placed as it opened: from its top.
    function reveal() {
        if (!halo.visible || halo.waiting) return
        var under_root = typeof root !== "undefined" && root
        var wrapped = under_root && root.focus_wrapped === true
        InView.reveal(halo, 1, wrapped || (under_root && root.focus_moved === false), wrapped)
        note()
    }
    // The scroll areas around the ring and where it last left them: a page that grows after the
    // ring was made (its rows filled in once the screen showed) keeps the stop in view, as long
    // as nothing else has scrolled it since.
    property var watched: []
    property var left_at: []
    function note() {
        var at = []
        for (var i = 0; i < watched.length; ++i) at.push(watched[i].contentY)
        left_at = at
    }
    function follow() {
        for (var i = 0; i < watched.length; ++i)
            if (watched[i].contentY !== left_at[i]) return
        reveal()
    }
    Component.onDestruction: {
        for (var i = 0; i < watched.length; ++i) {
            try { watched[i].contentHeightChanged.disconnect(halo.follow) } catch (e) {}
        }
    }
    onVisibleChanged: reveal()
    onWidthChanged: reveal()
    onHeightChanged: reveal()
    // Once now and once the layouts placed around it have settled (a timer of its own, so
    // nothing is left to run after the ring is gone); a ring made with its element only once
    // the window has laid out the frame that brings it (positioners place their items then).
    Timer {
        id: settled
        interval: 0
        onTriggered: halo.settle()
    }
    Connections {
        target: halo.waiting ? halo.Window.window : null
        function onAfterAnimating() { halo.settle() }
    }
    function settle() {
        waiting = false
        reveal()
    }
    Component.onCompleted: {
        var found = InView.areas(halo)
        var areas = []
        for (var i = 0; i < found.length; ++i) {
            areas.push(found[i].area)
            found[i].area.contentHeightChanged.connect(halo.follow)
        }
        watched = areas
        note()
        if (placed || !halo.Window.window) {
            reveal()
            settled.start()
            return
        }
        waiting = true
        halo.Window.window.update()
    }
}
