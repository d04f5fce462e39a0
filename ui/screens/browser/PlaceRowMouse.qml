// A ready-made place in the mouse browser: its name over its free space (or what an unfinished
// install has unpacked); marked while its folder is the one shown.
import QtQuick
import Quorvex

Rectangle {
    id: row
    property string label: ""
    property string detail: ""
    property bool current: false
    // The keys' focus position is here (drawn only while the new-folder field has no keys).
    property bool focused: false
    signal clicked()

    width: 204
    height: 46
    radius: 8
    color: current ? "#2A1E0E" : area.containsMouse ? "#191D24" : "transparent"
    border.width: focused ? 2 : current ? 1 : 0
    border.color: focused ? "#F2B457" : "#4A3517"
    FocusRing { active: row.focused; target_radius: 8 }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.clicked()
    }
    Rectangle {
        objectName: "current_bar"
        visible: row.current
        y: 11
        width: 3
        height: 24
        radius: 2
        color: "#E8A33D"
    }
    Column {
        x: 12
        width: 182
        y: (row.height - height) / 2
        spacing: 1
        Text {
            objectName: "place_label"
            width: parent.width
            text: row.label
            font.pixelSize: 13
            font.weight: 600
            elide: Text.ElideRight
            color: row.current ? "#F2B457" : "#F2F3F5"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            text: row.detail
            font.pixelSize: 11
            color: "#6C737F"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
