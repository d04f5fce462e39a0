// A window layer above the screen, loaded while `active`. While it is up it takes every pointer
// event inside it: a stray tap on an empty spot never reaches the hidden frame under it.
import QtQuick

Loader {
    id: layer
    anchors.fill: parent

    PointerShield {
        z: -1
        visible: layer.status === Loader.Ready
    }
}
