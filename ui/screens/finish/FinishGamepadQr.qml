// The gamepad finish screen's QR view: the shared overlay at the gamepad look's sizes, large
// enough for a phone to read the code from a handheld's screen.
import QtQuick
import Quorvex

FinishQrOverlay {
    objectName: "finish_gamepad_qr"
    sizes: ({ pad: 80, gap: 56, column: 420, lines: 20, title: 38, hint: 19, detail: 15, plate: 520, margin: 40 })
}
