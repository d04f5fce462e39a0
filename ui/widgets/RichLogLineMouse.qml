import QtQuick

RichLogLine {
    line_height: 18
    font_size: 12
}
