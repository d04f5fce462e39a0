// A tickable option card: the verification row and the Steam card share this build. A click
// anywhere raises `clicked`; the tick shows `checked`, which the owner's flag feeds back.
import QtQuick
import Quorvex

Rectangle {
    id: card
    property ReadyLook look
    property bool checked: false
    property bool focused: false
    property string label: ""
    property string note: ""
    property color note_color: "#6C737F"
    // The border while not focused.
    property color rest_border: checked ? "#E8A33D" : "#16191F"
    signal clicked()

    height: look.option_height
    radius: 10
    color: checked ? "#2A1E0E" : "#0B0E12"
    border.color: focused ? "#F2B457" : rest_border
    border.width: focused ? 2 : 1
    FocusRing { active: card.focused; target_radius: 10 }

    readonly property real min_width: 16 + 26 + 14 + label_text.implicitWidth + 16

    MouseArea {
        objectName: "hit"
        anchors.fill: parent
        onClicked: card.clicked()
    }
    CheckBox {
        objectName: "box"
        x: 16
        y: (card.height - 26) / 2
        size: 26
        radius: 6
        checked: card.checked
        edge: "#6C737F"
        glyph_size: 16
        glyph_weight: 800
    }
    Column {
        x: 56
        y: (card.height - height) / 2
        width: card.width - 72
        spacing: 2
        Text {
            id: label_text
            objectName: "label"
            width: parent.width
            text: card.label
            font.family: "Golos Text"
            font.pixelSize: card.look.option_label_size
            font.weight: 600
            color: "#F2F3F5"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "note"
            width: parent.width
            text: card.note
            wrapMode: Text.WordWrap
            font.family: "Golos Text"
            font.pixelSize: card.look.option_note_size
            color: card.note_color
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
