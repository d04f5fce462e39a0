// Placeholder until the content page view is built: an empty page with its inputs.
import QtQuick

Item {
    property var blocks: null
    property bool mouse_look: false
    property int focused_stop: 0
    signal action(string id, int index)
}
