// A picture at the page's width, as tall as its aspect asks up to a cap; a missing picture shows
// a framed placeholder with its path, so a broken reference stays visible.
import QtQuick
import Quorvex

Rectangle {
    id: plate
    property var row: null
    property bool compact: false
    readonly property string picture: row ? row.image : ""
    readonly property string source_text: row ? row.detail : ""
    readonly property int requested_height: row ? row.height : 0

    // The natural size of the picture (what the row carries), not the size it is drawn at.
    readonly property real pw: probe.sourceSize.width
    readonly property real ph: probe.sourceSize.height
    readonly property bool has_picture: pw > 0
    readonly property real r: compact ? 8 : 12
    readonly property real cap: requested_height >= 1 ? requested_height : compact ? 160 : 320
    readonly property real natural: has_picture ? Math.fround(ph * width / Math.max(pw, 1)) : compact ? 96 : 180
    readonly property real h: Math.min(natural, cap)
    readonly property real min_h: h
    readonly property real pref_h: h
    readonly property real max_h: h
    readonly property bool stretch: false

    radius: r
    color: has_picture ? "transparent" : "#0E1117"
    border.width: has_picture ? 0 : 1
    border.color: "#333842"

    Image {
        id: probe
        visible: false
        source: plate.picture
    }
    Loader {
        objectName: "image_picture"
        active: plate.has_picture
        anchors.fill: parent
        sourceComponent: Component {
            Item {
                Image {
                    anchors.fill: parent
                    source: plate.picture
                    fillMode: Image.PreserveAspectFit
                    Accessible.role: Accessible.Graphic
                }
                RoundCorners {
                    anchors.fill: parent
                    radius: plate.r
                }
            }
        }
    }
    Loader {
        objectName: "image_source_text"
        active: !plate.has_picture
        x: 16
        width: plate.width - 32
        height: plate.height
        sourceComponent: Component {
            Text {
                text: plate.source_text
                font.family: "JetBrains Mono"
                font.pixelSize: plate.compact ? 12 : 13
                color: "#4C525C"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
