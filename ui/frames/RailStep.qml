// One step of the mouse frame's rail: a dot and the step's name, coloured by done, current or
// to come (current wins).
import QtQuick

Item {
    id: step
    property string step_label: ""
    property bool current_step: false
    property bool step_done: false

    width: 158
    height: Math.max(8, name.implicitHeight)

    Rectangle {
        objectName: "step_dot"
        x: 0
        y: (step.height - 8) / 2
        width: 8
        height: 8
        radius: 4
        color: step.current_step ? "#E8A33D" : step.step_done ? "#4BDE87" : "#333842"
    }
    Text {
        id: name
        objectName: "step_text"
        x: 18
        width: 140
        height: step.height
        text: step.step_label
        font.family: "Golos Text"
        font.pixelSize: 13
        font.weight: step.current_step ? 600 : 400
        color: step.current_step ? "#F2F3F5" : step.step_done ? "#A2A8B2" : "#6C737F"
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
