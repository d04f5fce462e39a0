// The destination screen in the gamepad frame: the card view (caption, card) or the medium
// list, the folder bar with the X change-folder button; the mouse parts stay unloaded.
import QtQuick

DestinationBody {
    gamepad: true
}
