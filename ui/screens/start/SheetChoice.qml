// One choice card of the start sheet: a title line, an optional hint line, marked while chosen.
import QtQuick
import Quorvex

Rectangle {
    id: card
    property bool selected: false
    property string label: ""
    property string hint: ""
    // Keys move over the sheet's choices; the card shows it holds them.
    property bool focused: false
    signal clicked()

    height: 52
    radius: 10
    color: selected ? "#2A1E0E" : "#0B0E12"
    border.width: (selected || focused) ? 2 : 1
    border.color: focused ? "#F2B457" : (selected ? "#E8A33D" : "#16191F")

    // The keys' focus also gets the gamepad ring, so it reads apart from the chosen mark.
    FocusRing { active: card.focused; target_radius: 10 }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: card.clicked()
    }

    Column {
        x: 14
        width: card.width - 28
        y: (card.height - height) / 2
        spacing: 1
        Text {
            width: parent.width
            text: card.label
            font.family: "Golos Text"
            font.pixelSize: 15
            font.weight: 600
            color: "#F2F3F5"
        }
        Loader {
            width: parent.width
            active: card.hint !== ""
            visible: active
            sourceComponent: Component {
                Text {
                    text: card.hint
                    font.pixelSize: 12
                    color: "#6C737F"
                    elide: Text.ElideRight
                }
            }
        }
    }
}
