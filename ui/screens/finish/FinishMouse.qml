// The finish screen in the mouse look: the shared wrapper around the mouse body and its QR
// overlay.
import QtQuick
import Quorvex

FinishScreen {
    objectName: "finish_mouse"
    body: Component { FinishMouseBody {} }
    overlay: Component { FinishMouseQr {} }
}
