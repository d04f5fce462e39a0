// The wide banner at the head of a page: our own drawing, the block's picture over it, and a
// title on a dark scrim while the row carries one.
import QtQuick
import Quorvex
import "../../Assets.js" as Assets

Item {
    id: hero
    property var row: null
    property bool compact: false
    readonly property string picture: row ? row.image : ""
    readonly property string title: row ? row.text : ""
    readonly property int requested_height: row ? row.height : 0

    readonly property real r: compact ? 8 : 12
    readonly property real h: requested_height >= 1 ? requested_height : compact ? 172 : 224
    readonly property real scrim: compact ? 80 : 110
    readonly property real min_h: h
    readonly property real pref_h: h
    readonly property real max_h: h
    readonly property bool stretch: false
    implicitWidth: Math.max(banner.implicitWidth, shown.implicitWidth)

    Item {
        id: clip
        anchors.fill: parent
        clip: true
        Image {
            id: banner
            objectName: "hero_banner"
            anchors.fill: parent
            source: Assets.banner
            fillMode: Image.PreserveAspectCrop
            // Drawn at the size shown: the cover scale of the 1180 x 280 drawing.
            readonly property real cover: Math.max(hero.width / 1180, hero.height / 280)
            sourceSize.width: Math.max(1, Math.ceil(1180 * cover))
            sourceSize.height: Math.max(1, Math.ceil(280 * cover))
            Accessible.role: Accessible.Graphic
        }
        Image {
            id: shown
            objectName: "hero_picture"
            anchors.fill: parent
            source: hero.picture
            fillMode: Image.PreserveAspectCrop
            Accessible.role: Accessible.Graphic
        }
        Loader {
            objectName: "hero_scrim"
            active: hero.title !== ""
            y: hero.height - hero.scrim
            width: hero.width
            height: hero.scrim
            sourceComponent: Component {
                Rectangle {
                    gradient: Gradient {
                        GradientStop { position: 0; color: "#0008090C" }
                        GradientStop { position: 1; color: "#F008090C" }
                    }
                }
            }
        }
        Loader {
            objectName: "hero_title"
            active: hero.title !== ""
            x: hero.compact ? 18 : 28
            y: hero.height - height - (hero.compact ? 14 : 22)
            sourceComponent: Component {
                Text {
                    text: hero.title
                    color: "#F2F3F5"
                    font.family: "Manrope"
                    font.weight: 800
                    font.pixelSize: hero.compact ? 26 : 40
                    wrapMode: Text.NoWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
    RoundCorners {
        anchors.fill: parent
        radius: hero.r
    }
}
