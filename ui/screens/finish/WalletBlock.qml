// The support-wallet panel: the wallet's QR thumbnail (a click opens the large view), a heading
// and a copy button that shows its second label for 1600 ms after the clipboard took the
// address. The address itself is never drawn.
import QtQuick

Rectangle {
    id: block
    property string heading: ""
    property string address: ""
    property string code: ""
    property string copy_label: ""
    property string copied_label: ""
    property bool compact: false
    signal qr_clicked()

    property bool copied: false
    readonly property real p: compact ? 10 : 14
    readonly property real s: compact ? 72 : 88
    readonly property bool has_thumb: code !== "" && thumbImage.status !== Image.Error
    readonly property real column_x: has_thumb ? p + s + 12 : p
    // The button keeps room round its label; where that does not fit beside the thumbnail (the
    // narrow panel, a longer language) the button goes under it, across the panel.
    readonly property real button_pad: 12
    readonly property real button_natural: buttonLabel.implicitWidth + 2 * button_pad
    readonly property real column_natural: Math.max(headingText.implicitWidth, button_natural)
    readonly property bool button_below: width > 0 && column_x + column_natural + p > width
    readonly property real column_width: button_below ? Math.max(0, width - column_x - p) : column_natural
    readonly property real content_height: headingText.implicitHeight + (button_below ? 0 : 46)
    readonly property real top_height: has_thumb ? Math.max(s, content_height) : content_height

    // The clipboard's own answer decides the copied state; an empty address copies nothing.
    function copy() {
        if (address === "") return
        if (qv.copy_text(address)) copied = true
    }

    implicitWidth: column_x + column_natural + p
    implicitHeight: top_height + (button_below ? 12 + 30 : 0) + 2 * p
    color: "#0B0E12"
    border.width: 1
    border.color: "#16191F"
    radius: 12

    Timer {
        interval: 1600
        running: block.copied
        onTriggered: block.copied = false
    }
    Image {
        id: thumbImage
        objectName: "wallet_thumb"
        visible: block.has_thumb
        x: block.p
        y: block.p
        width: block.s
        height: block.s
        source: block.code
        fillMode: Image.PreserveAspectFit
        smooth: true
        Accessible.role: Accessible.Graphic
        MouseArea {
            anchors.fill: parent
            enabled: block.has_thumb
            onClicked: block.qr_clicked()
        }
    }
    Item {
        id: column
        x: block.column_x
        y: block.p
        width: block.column_width
        height: block.height - 2 * block.p
        Text {
            id: headingText
            objectName: "wallet_heading"
            y: ((block.button_below ? block.top_height : column.height) - block.content_height) / 2
            width: block.column_width
            text: block.heading
            font.family: "Golos Text"
            font.pixelSize: 12
            font.letterSpacing: 1
            color: "#6C737F"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            id: button
            objectName: "wallet_copy"
            x: block.button_below ? block.p - block.column_x : 0
            y: block.button_below ? block.top_height + 12 : headingText.y + headingText.implicitHeight + 16
            width: block.button_below ? Math.max(0, block.width - 2 * block.p) : block.column_width
            height: 30
            radius: 8
            border.width: 1
            border.color: "#16191F"
            color: area.containsMouse ? "#191D24" : "#0E1117"
            Text {
                id: buttonLabel
                objectName: "wallet_copy_label"
                anchors.centerIn: parent
                width: Math.min(implicitWidth, Math.max(0, button.width - 2 * block.button_pad))
                elide: Text.ElideRight
                text: block.copied ? block.copied_label : block.copy_label
                font.family: "Golos Text"
                font.pixelSize: 13
                color: block.copied ? "#4BDE87" : "#A2A8B2"
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.Button
                Accessible.name: text
            }
            MouseArea {
                id: area
                anchors.fill: parent
                hoverEnabled: true
                onClicked: block.copy()
            }
        }
    }
}
