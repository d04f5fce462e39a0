// Two picture layers that cross-fade in 420 ms: layer B lies above layer A, and `showing_b`
// says which is shown. Each picture covers the card, centred and cropped to its rounded corners.
import QtQuick
import Quorvex

Rectangle {
    id: card
    property var shots: null
    property int shot_a: 0
    property int shot_b: 0
    property bool showing_b: false
    property color outside: "#08090C"

    readonly property int count: shots ? shots.count : 0
    // Rows carry their natural size, so nothing is decoded to lay the card out; the pictures
    // are decoded at the card's size.
    function field(i, name, none) {
        if (!shots || i < 0 || i >= count) return none
        var v = shots.get(i, name)
        return v === undefined ? none : v
    }
    function fitted(i) {
        var w = field(i, "width", 0), h = field(i, "height", 0)
        return w > 0 && h > 0 ? h * width / w : 0
    }
    readonly property real preferred_width: Math.max(0, field(shot_a, "width", 0), field(shot_b, "width", 0))
    readonly property real preferred_height: Math.max(0, fitted(shot_a), fitted(shot_b))
    readonly property size decode_size: Qt.size(Math.ceil(width), Math.ceil(height))

    color: "#0E1117"
    radius: 8
    clip: true

    Item {
        objectName: "layer_a"
        anchors.fill: parent
        opacity: card.showing_b ? 0 : 1
        Behavior on opacity { NumberAnimation { duration: 420; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] } }
        Image {
            id: image_a
            anchors.fill: parent
            source: card.width > 0 && card.height > 0 ? String(card.field(card.shot_a, "source", "")) : ""
            sourceSize: card.decode_size
            fillMode: Image.PreserveAspectCrop
            smooth: true
            asynchronous: true
            Accessible.role: Accessible.Graphic
        }
    }
    Item {
        objectName: "layer_b"
        anchors.fill: parent
        opacity: card.showing_b ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 420; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] } }
        Image {
            id: image_b
            anchors.fill: parent
            source: card.width > 0 && card.height > 0 ? String(card.field(card.shot_b, "source", "")) : ""
            sourceSize: card.decode_size
            fillMode: Image.PreserveAspectCrop
            smooth: true
            asynchronous: true
            Accessible.role: Accessible.Graphic
        }
    }
    RoundCorners {
        anchors.fill: parent
        radius: card.radius
        outside: card.outside
    }
}
