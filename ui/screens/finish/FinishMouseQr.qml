// The mouse finish screen's QR view: the shared overlay at the mouse look's sizes.
import QtQuick
import Quorvex

FinishQrOverlay {
    objectName: "finish_mouse_qr"
    sizes: ({ pad: 40, gap: 28, column: 320, lines: 12, title: 24, hint: 14, detail: 12, plate: 380, margin: 30 })
}
