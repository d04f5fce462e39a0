// The destination screen in the mouse frame: title, note, every medium, and the folder bar with
// the change-folder button; the gamepad parts stay unloaded.
import QtQuick

DestinationBody {
    gamepad: false
}
