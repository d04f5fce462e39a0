// One link as a QR code on a white tile, with an optional caption under it and the focus ring
// while focused. A click on the tile raises `clicked`.
import QtQuick
import Quorvex

Item {
    id: tile
    property string code: ""
    property string caption: ""
    property real caption_size: 14
    property real size: 160
    property bool focused: false
    signal clicked()

    height: size + (caption !== "" ? 1.5 * caption_size + 8 : 0)
    implicitWidth: Math.max(captionText.implicitWidth, qr.implicitWidth)

    Rectangle {
        id: plate
        objectName: "tile_plate"
        width: tile.size
        height: tile.size
        color: "#FFFFFF"
        radius: 8
        border.width: tile.focused ? 2 : 1
        border.color: tile.focused ? "#F2B457" : "#333842"

        FocusRing { active: tile.focused; ring_name: "tile_ring" }
        MouseArea {
            anchors.fill: parent
            onClicked: tile.clicked()
        }
        Image {
            id: qr
            objectName: "tile_code"
            anchors.fill: parent
            source: tile.code
            fillMode: Image.PreserveAspectFit
            smooth: true
            Accessible.role: Accessible.Graphic
        }
    }
    Text {
        id: captionText
        objectName: "tile_caption"
        visible: tile.caption !== ""
        y: tile.size + 8
        width: tile.size
        height: 1.5 * tile.caption_size
        text: tile.caption
        font.family: "Golos Text"
        font.pixelSize: tile.caption_size
        color: "#A2A8B2"
        horizontalAlignment: Text.AlignHCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
