import QtQuick
CheckboxRow { gamepad: false }
