import QtQuick
CardBlock { gamepad: true }
