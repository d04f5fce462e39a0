import QtQuick

RichLogLine {
    line_height: 24
    font_size: 14
}
