// The thin rule of the gamepad title bar; its user sizes and places it.
import QtQuick

Rectangle {
    color: "#16191F"
}
