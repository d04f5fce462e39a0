import QtQuick
RichLogBlock { gamepad: false }
