// The amber jump-to-newest pill of a log view: a down arrow and a label. Its user sets `height`.
import QtQuick
import Quorvex

Rectangle {
    id: pill
    property string text: ""
    property bool focused: false
    property real font_size: 15
    property real side_gap: 18
    signal clicked()

    width: side_gap + arrow.implicitWidth + 8 + label.implicitWidth + side_gap
    radius: height / 2
    color: area.pressed ? "#C4832A" : area.containsMouse ? "#F2B457" : "#E8A33D"
    FocusRing { active: pill.focused; target_radius: pill.height / 2 }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: pill.clicked()
    }
    Loader {
        active: pill.focused
        x: 4
        y: 4
        sourceComponent: Component {
            Rectangle {
                width: pill.width - 8
                height: pill.height - 8
                color: "transparent"
                border.width: 2
                border.color: "#0B0E12"
                radius: (pill.height - 8) / 2
            }
        }
    }
    Text {
        id: arrow
        text: "↓"
        x: pill.side_gap
        height: pill.height
        font.family: "Golos Text"
        font.weight: 700
        font.pixelSize: pill.font_size
        color: "#0B0E12"
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        id: label
        text: pill.text
        x: pill.side_gap + arrow.implicitWidth + 8
        height: pill.height
        font.family: "Golos Text"
        font.weight: 600
        font.pixelSize: pill.font_size
        color: "#0B0E12"
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
