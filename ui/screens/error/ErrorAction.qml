// One action of the error screen: a rounded box with an optional controller glyph and a label,
// amber when primary and focused. A click raises `clicked`; focus comes from the window.
import QtQuick
import Quorvex

Rectangle {
    id: button
    property string label: ""
    property bool primary: false
    property bool focused: false
    property bool mouse_mode: false
    property bool show_glyph: false
    property url glyph
    signal clicked()

    // Padding 12 each side, the 26 px glyph slot and 10 px before the label while it shows.
    implicitWidth: 24 + (show_glyph ? 36 : 0) + labelText.implicitWidth
    implicitHeight: mouse_mode ? 46 : 58
    height: implicitHeight
    radius: 10
    color: primary ? (focused ? "#E8A33D" : "#2A1E0E") : "#0B0E12"
    border.width: focused ? 2 : 1
    border.color: focused ? "#F2B457" : "#16191F"
    FocusRing { active: button.focused; target_radius: 10 }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
    Item {
        id: group
        readonly property real natural: (button.show_glyph ? 36 : 0) + labelText.implicitWidth
        x: Math.max(12, (button.width - natural) / 2)
        width: Math.min(natural, button.width - 24)
        height: button.height
        Loader {
            active: button.show_glyph
            y: (button.height - 26) / 2
            sourceComponent: Component { Glyph { objectName: "error_glyph"; source: button.glyph; size: 26 } }
        }
        Text {
            id: labelText
            objectName: "error_action_label"
            x: button.show_glyph ? 36 : 0
            width: group.width - x
            height: button.height
            text: button.label
            font.family: "Golos Text"
            font.weight: 600
            font.pixelSize: button.mouse_mode ? 14 : 17
            color: button.primary && button.focused ? "#0B0E12" : "#F2F3F5"
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.Button
            Accessible.name: text
        }
    }
}
