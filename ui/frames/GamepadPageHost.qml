// A content page in the gamepad frame: dragged, flicked or wheeled by the user (never by the
// focus), wide side margins, fading edges that flash when the user runs into an end.
import QtQuick
import QtQuick.Layouts
import Quorvex

Item {
    id: host

    Flickable {
        id: scroll
        objectName: "page_host_scroll"
        // A stop the keys bring into view clears the fading edges.
        readonly property real focus_margin: 40
        anchors.fill: parent
        clip: true
        contentWidth: Math.max(host.width, Math.max(0, page.Layout.minimumWidth) + 192)
        // Not raised to the visible height: a short page leaves nothing to scroll.
        contentHeight: page.implicitHeight + 48

        function bump() {
            if (!moving && !dragging && !flicking) return
            if (contentY <= 0) edges.flash_top = true
            if (contentY + height >= contentHeight) edges.flash_bottom = true
        }
        onContentYChanged: bump()
        onContentXChanged: bump()

        PageView {
            id: page
            objectName: "page_view"
            x: 96
            y: 24
            width: scroll.contentWidth - 192
            height: implicitHeight
            blocks: qv.page_blocks
            focused_stop: root.screen_focus
            onAction: (id, index) => qv.block_action(id, index)
        }
    }
    ScrollEdges {
        id: edges
        objectName: "page_host_edges"
        anchors.fill: parent
        band: 40
        ramp: 64
        edge_color: "#08090C"
        hidden_above: Math.max(0, scroll.contentY)
        hidden_below: Math.max(0, scroll.contentHeight - scroll.height - scroll.contentY)
    }
}
