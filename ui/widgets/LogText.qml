// One line of monospaced log text coloured by its tone word.
import QtQuick

Text {
    property string tone: ""
    font.family: "JetBrains Mono"
    horizontalAlignment: Text.AlignLeft
    wrapMode: Text.NoWrap
    elide: Text.ElideRight
    color: tone === "ok" ? "#4BDE87" : tone === "warn" ? "#ECCC54" : tone === "error" ? "#FF8C7A"
         : tone === "info" ? "#5FA8F5" : tone === "active" ? "#E8A33D" : tone === "muted" ? "#4C525C" : "#6C737F"
}
