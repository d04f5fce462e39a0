// A sub-folder in the gamepad browser: its name, and the reason it cannot take the install at
// the right end (the whole row is dimmed then).
import QtQuick
import Quorvex

Rectangle {
    id: row
    property string name: ""
    property string note: ""
    property bool focused: false
    signal clicked()

    readonly property bool refused: note !== ""
    readonly property real min_width: 12 + Math.min(name_text.implicitWidth, 20) + 10 + 12
                                      + (refused ? 10 + note_text.implicitWidth : 0)
    height: 52
    opacity: refused ? 0.72 : 1
    radius: 8
    color: "#0B0E12"
    border.width: focused ? 2 : 1
    border.color: focused ? "#F2B457" : "#16191F"
    FocusRing { active: row.focused; target_radius: 8 }

    MouseArea {
        anchors.fill: parent
        onClicked: row.clicked()
    }
    Text {
        id: name_text
        objectName: "folder_name"
        x: 12
        width: Math.min(implicitWidth, row.width - 24 - (row.refused ? note_text.implicitWidth + 10 : 0))
        height: 52
        text: row.name
        font.pixelSize: 17
        color: row.refused ? "#6C737F" : "#F2F3F5"
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        id: note_text
        objectName: "folder_note"
        visible: row.refused
        x: row.width - 12 - implicitWidth
        height: 52
        text: row.note
        font.pixelSize: 14
        color: "#ECCC54"
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
