// The failure screen, over every other layer: heading, the red ✗ beside title and advice, the
// fact tiles, the last log lines, then at the bottom the status, the hint and the actions.
import QtQuick
import QtQuick.Layouts
import Quorvex
import "../../Assets.js" as Assets

Rectangle {
    id: screen
    property string heading: qv.error_heading
    property string title: qv.error_title
    property string body: qv.error_body
    property string hint: qv.error_hint
    property string status: qv.error_status
    property var facts: qv.error_facts
    property var log: qv.error_log
    property string retry_label: qv.error_retry_label
    property string copy_label: qv.error_copy_label
    property string save_label: qv.error_save_label
    property string close_label: qv.error_close_label
    property bool mouse_mode: qv.mode
    property bool show_glyphs: qv.show_glyphs
    property int focus_index: qv.focus_index
    signal retry()
    signal copy()
    signal save()
    signal close()
    onRetry: qv.error_retry()
    onCopy: qv.error_copy()
    onSave: qv.error_save()
    onClose: qv.error_close()

    readonly property bool has_retry: retry_label !== ""
    readonly property int first_stop: has_retry ? 1 : 0
    readonly property real margin: mouse_mode ? 28 : 72
    readonly property real top_inset: mouse_mode ? 20 : 40
    readonly property real bottom_inset: mouse_mode ? 18 : 28
    readonly property real gap: mouse_mode ? 12 : 18
    readonly property real content_width: width - 2 * margin
    readonly property real log_inset: mouse_mode ? 10 : 14
    readonly property int log_rows: log ? log.count : 0
    function at(stop) { return Math.abs(focus_index - stop) < 0.000001 }

    color: "#08090C"

    Column {
        id: top
        x: screen.margin
        y: screen.top_inset
        width: screen.content_width
        spacing: screen.gap
        Text {
            objectName: "error_heading"
            width: parent.width
            text: screen.heading
            font.family: "Golos Text"
            font.pixelSize: screen.mouse_mode ? 12 : 14
            font.letterSpacing: 1
            color: "#6C737F"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item {
            objectName: "error_header"
            width: parent.width
            height: Math.max(cross.implicitHeight, words.height)
            Text {
                id: cross
                objectName: "error_cross"
                text: "✗"
                font.family: "Manrope"
                font.weight: 800
                font.pixelSize: screen.mouse_mode ? 26 : 34
                color: "#F2604C"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Column {
                id: words
                x: cross.implicitWidth + 14
                width: parent.width - x
                spacing: 6
                Text {
                    objectName: "error_title"
                    width: parent.width
                    text: screen.title
                    font.family: "Manrope"
                    font.weight: 800
                    font.pixelSize: screen.mouse_mode ? 22 : 30
                    color: "#F2F3F5"
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    objectName: "error_body"
                    width: parent.width
                    text: screen.body
                    font.family: "Golos Text"
                    font.pixelSize: screen.mouse_mode ? 14 : 18
                    color: "#A2A8B2"
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
        RowLayout {
            objectName: "error_facts"
            width: parent.width
            spacing: screen.mouse_mode ? 10 : 18
            Repeater {
                model: screen.facts
                FactTile {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: Math.max(0, implicitWidth)
                    label: model.label
                    value: model.value
                    mouse_mode: screen.mouse_mode
                }
            }
        }
        Rectangle {
            objectName: "error_log"
            width: parent.width
            height: lines.height + 2 * screen.log_inset
            color: "#13161B"
            border.width: 1
            border.color: "#16191F"
            radius: 10
            clip: true
            Column {
                id: lines
                x: screen.log_inset
                y: screen.log_inset
                width: parent.width - 2 * screen.log_inset
                spacing: 2
                Repeater {
                    model: screen.log
                    Text {
                        width: lines.width
                        text: model.text
                        font.family: "JetBrains Mono"
                        font.pixelSize: screen.mouse_mode ? 12 : 15
                        color: index === screen.log_rows - 1 ? "#FF8C7A" : "#6C737F"
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }
    }

    Column {
        id: bottom
        x: screen.margin
        width: screen.content_width
        y: screen.height - screen.bottom_inset - height
        spacing: screen.gap
        Loader {
            active: screen.status !== ""
            visible: active
            sourceComponent: Component {
                Text {
                    objectName: "error_status"
                    width: screen.content_width
                    text: screen.status
                    font.family: "Golos Text"
                    font.pixelSize: screen.mouse_mode ? 12 : 14
                    color: "#4BDE87"
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
        Text {
            objectName: "error_hint"
            width: parent.width
            text: screen.hint
            font.family: "Golos Text"
            font.pixelSize: screen.mouse_mode ? 12 : 14
            color: "#6C737F"
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        RowLayout {
            objectName: "error_actions"
            width: parent.width
            height: screen.mouse_mode ? 46 : 58
            spacing: 10
            Loader {
                objectName: "error_retry_slot"
                active: screen.has_retry
                visible: active
                Layout.fillWidth: true
                Layout.preferredWidth: item ? item.implicitWidth : 0
                Layout.preferredHeight: screen.mouse_mode ? 46 : 58
                sourceComponent: Component {
                    ErrorAction {
                        objectName: "error_retry"
                        label: screen.retry_label
                        primary: true
                        focused: screen.at(0)
                        mouse_mode: screen.mouse_mode
                        show_glyph: screen.show_glyphs
                        glyph: Assets.glyph_a
                        onClicked: screen.retry()
                    }
                }
            }
            ErrorAction {
                objectName: "error_copy"
                Layout.fillWidth: true
                Layout.preferredWidth: implicitWidth
                label: screen.copy_label
                primary: !screen.has_retry
                focused: screen.at(screen.first_stop)
                mouse_mode: screen.mouse_mode
                show_glyph: screen.show_glyphs
                glyph: Assets.glyph_x
                onClicked: screen.copy()
            }
            ErrorAction {
                objectName: "error_save"
                Layout.fillWidth: true
                Layout.preferredWidth: implicitWidth
                label: screen.save_label
                focused: screen.at(screen.first_stop + 1)
                mouse_mode: screen.mouse_mode
                show_glyph: screen.show_glyphs
                glyph: Assets.glyph_y
                onClicked: screen.save()
            }
            ErrorAction {
                objectName: "error_close"
                Layout.fillWidth: true
                Layout.preferredWidth: implicitWidth
                label: screen.close_label
                focused: screen.at(screen.first_stop + 2)
                mouse_mode: screen.mouse_mode
                show_glyph: screen.show_glyphs
                glyph: Assets.glyph_b
                onClicked: screen.close()
            }
        }
    }
}
