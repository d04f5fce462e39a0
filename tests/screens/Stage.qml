// One screen on its own, where its frame puts it (gamepad: the band between the 56 title bar
// and the 76 footer; mouse: the page area's screen box), or filling the window for an overlay.
// The frames' own bars are drawn as plain strips so the screen is seen in its place.
import QtQuick
import Quorvex

Rectangle {
    id: stage
    color: "#08090C"
    property string screen: ""
    property var screen_props: ({})
    property bool full: false
    readonly property bool mouse: qv.mode

    Rectangle { visible: !stage.full; width: stage.width; height: stage.mouse ? 40 : 56; color: "#0B0E12" }
    Rectangle {
        visible: !stage.full && stage.mouse
        y: 40; width: 196; height: stage.height - 40; color: "#0E1117"
    }
    Rectangle {
        visible: !stage.full
        x: stage.mouse ? 196 : 0
        y: stage.height - (stage.mouse ? 60 : 76)
        width: stage.width - x; height: stage.mouse ? 60 : 76; color: "#0B0E12"
    }
    Loader {
        id: loader
        x: stage.full ? 0 : stage.mouse ? 196 + 24 : 0
        y: stage.full ? 0 : stage.mouse ? 40 + 24 : 56
        width: stage.full ? stage.width : stage.mouse ? stage.width - 196 - 48 : stage.width
        height: stage.full ? stage.height : stage.mouse ? stage.height - 40 - 60 - 48 : stage.height - 56 - 76
        Component.onCompleted: setSource("qrc:/Quorvex/" + stage.screen, stage.screen_props)
    }
}
