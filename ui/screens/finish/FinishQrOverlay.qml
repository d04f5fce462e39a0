// The enlarged QR view over a whole finish screen: title, hint and address beside a light plate
// with the code drawn without smoothing, and a close button in the top right corner. A negative
// `fin.qr_index` shows the wallet, an index of a link row that row, any other index nothing.
// Both looks share it with their size set; presses anywhere else reach nothing below.
import QtQuick
import Quorvex

Item {
    id: overlay
    property var fin
    property var sizes: ({ pad: 40, gap: 28, column: 320, lines: 12, title: 24, hint: 14, detail: 12,
                           plate: 380, margin: 30 })
    readonly property var s: sizes

    // The link row on show, read through a delegate so a changed row shows at once.
    Repeater {
        id: rows
        model: overlay.fin.links
        delegate: Item {
            required property var model
            readonly property string title: model.subtitle
            readonly property string url: model.url
            readonly property string code: model.code
        }
    }
    readonly property bool wallet: fin.qr_index < 0
    readonly property var row: (rows.count, fin.qr_index >= 0 && fin.qr_index < rows.count) ? rows.itemAt(fin.qr_index) : null
    readonly property string title: wallet ? fin.wallet_heading : row ? row.title : ""
    readonly property string detail: wallet ? fin.wallet_address : row ? row.url : ""
    readonly property string code: wallet ? fin.wallet_code : row ? row.code : ""

    Rectangle {
        objectName: "qr_scrim"
        anchors.fill: parent
        color: "#08090C"
        opacity: 0.94
    }
    PointerShield {
        objectName: "qr_input_blocker"
    }

    readonly property real natural: Math.max(titleText.implicitWidth, hintText.implicitWidth, detailText.implicitWidth)
    readonly property real column_width: Math.max(0, Math.min(s.column, natural, width - 2 * s.pad - s.gap - s.plate))
    readonly property real column_x: s.pad + Math.max(0, (width - 2 * s.pad - column_width - s.gap - s.plate) / 2)

    Item {
        id: column
        objectName: "qr_text_column"
        x: overlay.column_x
        width: overlay.column_width
        height: titleText.height + hintText.height + detailText.height + 2 * overlay.s.lines
        y: (overlay.height - height) / 2
        Text {
            id: titleText
            objectName: "qr_title_text"
            width: column.width
            text: overlay.title
            font.family: "Manrope"
            font.pixelSize: overlay.s.title
            font.weight: 800
            color: "#F2F3F5"
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            id: hintText
            objectName: "qr_hint_text"
            y: titleText.height + overlay.s.lines
            width: column.width
            text: overlay.fin.qr_hint
            font.family: "Golos Text"
            font.pixelSize: overlay.s.hint
            color: "#A2A8B2"
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            id: detailText
            objectName: "qr_detail_text"
            y: hintText.y + hintText.height + overlay.s.lines
            width: column.width
            text: overlay.detail
            font.family: "JetBrains Mono"
            font.pixelSize: overlay.s.detail
            color: "#C9CFD8"
            // An address has no spaces to break at; it still stays inside the column.
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    Rectangle {
        id: plate
        objectName: "qr_plate"
        x: overlay.column_x + overlay.column_width + overlay.s.gap
        y: (overlay.height - height) / 2
        width: overlay.s.plate
        height: overlay.s.plate
        radius: 16
        color: "#F2F3F5"
        Image {
            objectName: "qr_code_image"
            x: overlay.s.margin
            y: overlay.s.margin
            width: overlay.s.plate - 2 * overlay.s.margin
            height: width
            source: overlay.code
            fillMode: Image.Stretch
            smooth: false
            mipmap: false
            Accessible.role: Accessible.Graphic
        }
    }
    Rectangle {
        objectName: "qr_close_button"
        width: closeLabel.implicitWidth + 44
        height: 44
        x: overlay.width - width - 24
        y: 24
        radius: 8
        color: closeArea.pressed ? "#C4832A" : closeArea.containsMouse ? "#F2B457" : "#E8A33D"
        // Return closes the overlay whatever stop is focused below it: Close is the stop it acts on.
        FocusRing { active: true; target_radius: 8 }
        MouseArea {
            id: closeArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: overlay.fin.action("qr-close", 0)
        }
        Text {
            id: closeLabel
            objectName: "qr_close_label"
            x: (parent.width - width) / 2
            y: (44 - height) / 2
            text: overlay.fin.qr_close_label
            font.family: "Manrope"
            font.pixelSize: 16
            font.weight: 700
            color: "#0B0E12"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
