// One rich log line: an optional grey stamp, 8 of space, then the text in its tone's colour.
// The two looks differ only in the size set (RichLogLineMouse, RichLogLineGamepad).
import QtQuick

Item {
    id: line
    property string stamp: ""
    property string text: ""
    property string tone: ""
    property real line_height: 18
    property real font_size: 12
    height: line_height
    implicitWidth: (stampLoader.item ? stampLoader.item.implicitWidth + 8 : 0) + logText.implicitWidth

    Loader {
        id: stampLoader
        active: line.stamp !== ""
        height: line.line_height
        sourceComponent: Component {
            Text {
                text: line.stamp
                height: line.line_height
                font.family: "JetBrains Mono"
                font.pixelSize: line.font_size
                color: "#4C525C"
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.NoWrap
            }
        }
    }
    LogText {
        id: logText
        x: stampLoader.item ? stampLoader.item.implicitWidth + 8 : 0
        width: Math.max(0, line.width - x)
        height: line.line_height
        text: line.text
        tone: line.tone
        font.pixelSize: line.font_size
        verticalAlignment: Text.AlignVCenter
    }
}
