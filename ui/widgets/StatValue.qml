// The value line of a stat card, coloured by its tone word.
import QtQuick

Text {
    property string tone: ""
    wrapMode: Text.NoWrap
    elide: Text.ElideRight
    color: tone === "ok" ? "#4BDE87" : tone === "warn" ? "#ECCC54" : tone === "error" ? "#F2604C"
         : tone === "info" ? "#5FA8F5" : "#F2F3F5"
}
