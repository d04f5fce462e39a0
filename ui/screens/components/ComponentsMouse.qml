// Placeholder until its screen is built: an empty page with the list's inputs, which the frame
// binds once for the components screen and once for the settings screen.
import QtQuick

Item {
    property string title: ""
    property string size_line: ""
    property string problem: ""
    property string recommended_text: ""
    property string note: ""
    property var rows: null
    property int focused: -1
    signal pick(string id)
}
