// One option of a single-choice list: radio ring, label, and a short hint at the right end.
import QtQuick
import Quorvex

Rectangle {
    id: row
    property string label: ""
    property string hint: ""
    property bool selected: false
    property bool focused: false
    signal clicked()

    height: 40
    radius: 8
    color: selected ? "#2A1E0E" : area.containsMouse ? "#191D24" : "#0E1117"
    border.width: focused ? 2 : 1
    border.color: focused ? "#F2B457" : selected ? "#E8A33D" : "#23262D"
    FocusRing { active: row.focused; target_radius: 8 }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.clicked()
    }
    Rectangle {
        objectName: "ring"
        x: 12
        y: 11
        width: 18
        height: 18
        radius: 9
        color: "transparent"
        border.width: 2
        border.color: row.selected ? "#E8A33D" : "#4C525C"
        Rectangle {
            x: 5
            y: 5
            width: 8
            height: 8
            radius: 4
            color: row.selected ? "#E8A33D" : "transparent"
        }
    }
    Text {
        x: 40
        width: Math.max(0, hintText.x - 10 - x)
        height: 40
        text: row.label
        font.family: "Golos Text"
        font.pixelSize: 15
        color: "#F2F3F5"
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        id: hintText
        x: row.width - 12 - width
        height: 40
        text: row.hint
        font.family: "Golos Text"
        font.pixelSize: 12
        color: "#6C737F"
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
