// The current tip under an optional amber heading, centred in its card; it fades out while
// `fading` and back in with the next tip (240 ms). The looks differ in their size set.
import QtQuick

Item {
    id: card
    property string heading: ""
    property string tip: ""
    property bool fading: false
    // Size set.
    property real pad: 32
    property real heading_size: 11
    property real heading_spacing: 1.1
    property int heading_align: Text.AlignLeft
    property real tip_size: 16
    property real gap: 16
    // The caption line the card carries switched off, with its own size set.
    property bool has_shots: false
    property real caption_size: 11
    property real caption_spacing: 1.1
    property real caption_pad_with_shots: 16
    property real caption_pad_without: 32

    readonly property real inner_width: Math.max(0, width - 2 * pad)
    readonly property real heading_height: heading !== "" ? heading_text.implicitHeight : 0
    readonly property real block_height: (heading !== "" ? heading_height + gap : 0) + tip_text.implicitHeight
    readonly property real block_y: block_height <= height - 2 * pad ? pad + (height - 2 * pad - block_height) / 2 : pad
    implicitWidth: Math.max(heading !== "" ? heading_text.implicitWidth : 0, tip_text.implicitWidth) + 2 * pad
    implicitHeight: block_height + 2 * pad

    Loader {
        objectName: "tip_caption"
        active: false
        sourceComponent: Component {
            TipCaption {
                has_shots: card.has_shots
                pad_with_shots: card.caption_pad_with_shots
                pad_without: card.caption_pad_without
                font.pixelSize: card.caption_size
                font.letterSpacing: card.caption_spacing
                x: pad
                width: card.width - 2 * pad
            }
        }
    }
    Text {
        id: heading_text
        objectName: "tip_heading"
        visible: card.heading !== ""
        x: card.pad
        y: card.block_y
        width: card.inner_width
        text: card.heading
        font.family: "Golos Text"
        font.pixelSize: card.heading_size
        font.weight: 600
        font.letterSpacing: card.heading_spacing
        color: "#E8A33D"
        horizontalAlignment: card.heading_align
        clip: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Item {
        objectName: "tip_fade"
        x: card.pad
        y: card.block_y + (card.heading !== "" ? card.heading_height + card.gap : 0)
        width: card.inner_width
        height: tip_text.implicitHeight
        opacity: card.fading ? 0 : 1
        Behavior on opacity { NumberAnimation { duration: 240; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] } }
        Text {
            id: tip_text
            objectName: "tip_text"
            width: parent.width
            text: card.tip
            font.family: "Golos Text"
            font.pixelSize: card.tip_size
            color: "#F2F3F5"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
