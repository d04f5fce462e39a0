import QtQuick
CardBlock { gamepad: false }
