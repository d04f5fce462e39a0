// One piece of the mouse browser's breadcrumb bar: a "/" before the third piece on, then the
// pill with the folder's name. The last piece is the folder shown.
import QtQuick

Item {
    id: piece
    property string label: ""
    property int index_in_bar: 0
    property bool current: false
    signal clicked()

    readonly property bool has_separator: index_in_bar >= 2
    width: (has_separator ? separator.implicitWidth + 4 : 0) + pill.width
    height: 34

    Text {
        id: separator
        visible: piece.has_separator
        height: 34
        text: "/"
        font.family: "JetBrains Mono"
        font.pixelSize: 13
        color: "#6C737F"
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Rectangle {
        id: pill
        objectName: "crumb_pill"
        x: piece.has_separator ? separator.implicitWidth + 4 : 0
        width: label_text.implicitWidth + 22
        height: 30
        radius: 6
        border.width: 1
        color: piece.current ? "#2A1E0E" : area.containsMouse ? "#191D24" : "#13161B"
        border.color: (piece.current || area.containsMouse) ? "#4A3517" : "#16191F"
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: piece.clicked()
        }
        Text {
            id: label_text
            x: 11
            y: (30 - height) / 2
            text: piece.label
            font.family: "JetBrains Mono"
            font.pixelSize: 13
            font.weight: piece.current ? 600 : 400
            color: (piece.current || area.containsMouse) ? "#F2B457" : "#E8A33D"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
