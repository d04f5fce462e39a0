// The filled amber main action. The user gives its width; it never gets narrower than its
// label plus 44. Focus is drawn from `focused`; the button takes no keys.
import QtQuick
import Quorvex

Rectangle {
    id: button
    property string text: ""
    property bool compact: false
    property bool focused: false
    signal clicked()

    implicitWidth: label.implicitWidth + 44
    height: compact ? 38 : 48
    radius: 8
    color: area.pressed ? "#C4832A" : area.containsMouse ? "#F2B457" : "#E8A33D"
    border.color: "#0B0E12"
    border.width: focused ? 2 : 0
    FocusRing { active: button.focused; target_radius: 8 }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
    Text {
        id: label
        text: button.text
        font.family: "Golos Text"
        font.weight: 600
        font.pixelSize: button.compact ? 14 : 17
        color: "#0B0E12"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        x: (button.width - width) / 2
        y: (button.height - height) / 2
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
