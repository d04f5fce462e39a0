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
    function source_of(i) { return shots && i >= 0 && i < count ? String(shots.get(i, "source")) : "" }
    function fitted(img) { return img.implicitWidth > 0 && img.implicitHeight > 0 ? img.implicitHeight * width / img.implicitWidth : 0 }
    readonly property real preferred_width: Math.max(0, image_a.implicitWidth, image_b.implicitWidth)
    readonly property real preferred_height: Math.max(0, fitted(image_a), fitted(image_b))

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
            source: card.source_of(card.shot_a)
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
            source: card.source_of(card.shot_b)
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
