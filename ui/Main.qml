// The wizard window: its size follows the look (1280 x 800 gamepad, 1024 x 640 mouse).
import QtQuick
import QtQuick.Window
import Quorvex

Window {
    id: window
    title: "QuorVex Installer"
    color: "#08090C"
    visible: false
    readonly property int wanted_width: qv.mode ? 1024 : 1280
    readonly property int wanted_height: qv.mode ? 640 : 800
    minimumWidth: wanted_width
    minimumHeight: wanted_height
    width: wanted_width
    height: wanted_height

    Root {
        objectName: "root"
        anchors.fill: parent
    }
}
