// A small dark panel with an optional one-line title over a wrapped body (the finish report
// and the mascot line). The screen gives the width; the height follows the texts.
import QtQuick

Rectangle {
    id: panel
    property string title: ""
    property real title_size: 13
    property string body: ""
    property color body_color: "#A2A8B2"
    property real body_size: 16
    property bool mono: false
    property real padding: 16

    readonly property real inner_width: Math.max(0, width - 2 * padding)
    implicitHeight: padding + (heading.active ? heading.height + 6 : 0) + bodyText.implicitHeight + padding
    height: implicitHeight
    color: "#0B0E12"
    border.width: 1
    border.color: "#23262D"
    radius: 8

    Loader {
        id: heading
        active: panel.title !== ""
        x: panel.padding
        y: panel.padding
        sourceComponent: Component {
            Text {
                objectName: "panel_title"
                width: panel.inner_width
                text: panel.title
                font.family: "Golos Text"
                font.pixelSize: panel.title_size
                font.letterSpacing: 0.1 * panel.title_size
                color: "#6C737F"
                clip: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
    Text {
        id: bodyText
        objectName: "panel_body"
        x: panel.padding
        y: panel.padding + (heading.active ? heading.height + 6 : 0)
        width: panel.inner_width
        text: panel.body
        font.family: panel.mono ? "JetBrains Mono" : "Golos Text"
        font.pixelSize: panel.body_size
        color: panel.body_color
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
