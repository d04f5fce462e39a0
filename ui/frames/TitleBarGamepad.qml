// The gamepad frame's title bar: wordmark, step counter (it takes the width left over), the
// switch to the mouse look, and the step dots at their natural width on the right.
import QtQuick
import Quorvex
import "../Assets.js" as Assets

Rectangle {
    id: bar
    property string title: ""
    property string mode_label: ""
    property int current: 1
    property int total: 8
    signal mode_clicked()

    height: 56
    color: "#0B0E12"

    Wordmark {
        objectName: "wordmark"
        x: 24
        y: (56 - height) / 2
        size: 13
        Accessible.role: Accessible.Graphic
    }
    Text {
        objectName: "title_text"
        x: 24 + 76.96 + 20
        width: Math.max(0, mode.x - 20 - x)
        height: 56
        text: bar.title
        font.family: "Golos Text"
        font.pixelSize: 15
        color: "#6C737F"
        verticalAlignment: Text.AlignVCenter
        clip: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    ModeButton {
        id: mode
        objectName: "mode_button"
        x: dots.x - 20 - width
        y: 12
        gamepad: true
        icon: Assets.icon_mouse
        text: bar.mode_label
        onClicked: bar.mode_clicked()
    }
    StepDots {
        id: dots
        objectName: "step_dots"
        x: bar.width - 24 - width
        width: implicitWidth
        height: 56
        total: bar.total
        current: bar.current
    }
    ChromeDivider {
        x: 0
        y: 55
        width: bar.width
        height: 1
    }
}
