// A controller-button picture fitted into a `size` square, in its own colours.
import QtQuick

Image {
    property real size: 28
    width: size
    height: size
    sourceSize: Qt.size(Math.ceil(size * 2), Math.ceil(size * 2))
    fillMode: Image.PreserveAspectFit
    smooth: true
}
