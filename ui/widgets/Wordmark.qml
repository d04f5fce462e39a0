// The product wordmark, always in the accent amber; `size` is its height.
import QtQuick
import Quorvex
import "../Assets.js" as Assets

Image {
    property real size: 13
    height: size
    width: size * 5.92
    source: Assets.tinted("assets/wordmark.svg", "E8A33D")
    sourceSize: Qt.size(Math.ceil(width * 2), Math.ceil(height * 2))
    fillMode: Image.PreserveAspectFit
    smooth: true
    mipmap: true
}
