// The finish screen in the mouse look: the shared wrapper around the mouse body and its QR
// overlay, at the compact size set. It also carries the gamepad body at that set as its spare
// layout, which never loads.
import QtQuick
import Quorvex
import "FinishSizes.js" as Sizes

FinishScreen {
    id: wrapper
    objectName: "finish_mouse"
    body: Component { FinishMouseBody { fin: wrapper; sizes: Sizes.mouse_compact } }
    overlay: Component { FinishMouseQr { fin: wrapper } }

    Loader {
        objectName: "finish_spare"
        anchors.fill: parent
        active: false
        sourceComponent: Component { FinishGamepadBody { fin: wrapper; sizes: Sizes.gamepad_compact } }
    }
}
