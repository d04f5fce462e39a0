import QtQuick
CheckboxRow { gamepad: true }
