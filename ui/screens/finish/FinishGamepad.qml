// The finish screen in the gamepad look: the shared wrapper around the gamepad body and its QR
// overlay, at the large size set. It also carries the mouse body at that set as its spare
// layout, which never loads.
import QtQuick
import Quorvex
import "FinishSizes.js" as Sizes

FinishScreen {
    id: wrapper
    objectName: "finish_gamepad"
    body: Component { FinishGamepadBody { fin: wrapper; sizes: Sizes.gamepad_large } }
    overlay: Component { FinishGamepadQr { fin: wrapper } }

    Loader {
        objectName: "finish_spare"
        anchors.fill: parent
        active: false
        sourceComponent: Component { FinishMouseBody { fin: wrapper; sizes: Sizes.mouse_large } }
    }
}
