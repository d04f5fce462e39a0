// Takes every press, hover and wheel turn over its area, so nothing reaches the items under it.
import QtQuick

MouseArea {
    anchors.fill: parent
    acceptedButtons: Qt.AllButtons
    hoverEnabled: true
    cursorShape: Qt.ArrowCursor
    onWheel: (wheel) => wheel.accepted = true
}
