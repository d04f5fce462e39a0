import QtQuick
RichLogBlock { gamepad: true }
