// The finish screen in the gamepad look: the shared wrapper around the gamepad body and its
// QR overlay.
import QtQuick
import Quorvex

FinishScreen {
    objectName: "finish_gamepad"
    body: Component { FinishGamepadBody {} }
    overlay: Component { FinishGamepadQr {} }
}
