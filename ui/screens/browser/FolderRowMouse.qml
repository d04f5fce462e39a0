// A sub-folder in the mouse browser: its name, and at the right end the reason it cannot take
// the install (the row is dimmed then) or, under the pointer, a chevron.
import QtQuick
import Quorvex

Item {
    id: row
    property string name: ""
    property string note: ""
    property bool focused: false
    signal clicked()

    readonly property bool refused: note !== ""
    readonly property bool chevron: area.containsMouse && !refused
    height: 34
    opacity: refused ? 0.72 : 1
    FocusRing { active: row.focused; target_radius: 6 }

    Rectangle {
        objectName: "folder_background"
        anchors.fill: parent
        radius: 6
        color: area.containsMouse ? "#191D24" : "transparent"
        border.width: row.focused ? 2 : 0
        border.color: "#F2B457"
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.clicked()
    }
    readonly property real tail_w: (refused ? note_text.implicitWidth + 8 : 0) + (chevron ? chevron_text.implicitWidth + 8 : 0)
    Text {
        objectName: "folder_name"
        x: 10
        width: Math.min(implicitWidth, row.width - 20 - row.tail_w)
        height: 34
        text: row.name
        font.pixelSize: 14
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
        x: row.width - 10 - (row.chevron ? chevron_text.implicitWidth + 8 : 0) - implicitWidth
        height: 34
        text: row.note
        font.pixelSize: 11
        color: "#ECCC54"
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        id: chevron_text
        visible: row.chevron
        x: row.width - 10 - implicitWidth
        height: 34
        text: "›"
        font.pixelSize: 18
        color: "#E8A33D"
        verticalAlignment: Text.AlignVCenter
    }
}
