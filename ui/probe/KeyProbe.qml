// The input-check window: names every key press and every click on the click box, as it
// arrives, and ticks off the inputs the wizard's navigation needs. Nothing here closes the
// window; it only hands each name to `probe.logged` and shows `probe.log`.
import QtQuick
import QtQuick.Window
import Quorvex
import "Probe.js" as Probe

Window {
    id: window
    title: "QuorVex Installer — проверка ввода"
    color: "#08090C"
    visible: false
    width: 1280
    height: 800
    minimumWidth: 64 + nav_card.min_width + 32 + 520
    minimumHeight: 64 + header.height + 24 + body.min_height + 24 + 96

    FocusScope {
        id: key_area
        objectName: "key_area"
        anchors.fill: parent
        focus: true
        activeFocusOnTab: true

        property bool seen_backtab: false
        property bool seen_click: false
        property bool seen_down: false
        property bool seen_enter: false
        property bool seen_escape: false
        property bool seen_left: false
        property bool seen_right: false
        property bool seen_space: false
        property bool seen_tab: false
        property bool seen_up: false
        readonly property bool listening: activeFocus && window.active

        // Every press is named and kept from the toolkit (no Tab focus moves, nothing closes).
        Keys.onPressed: (event) => {
            var flag = Probe.seenFlag(event.key)
            if (flag !== "") key_area["seen_" + flag] = true
            probe.logged(Probe.keyName(event.key, event.text))
            event.accepted = true
        }

        // A press anywhere gives the keys back to the window.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onPressed: key_area.forceActiveFocus()
        }

        Column {
            id: header
            objectName: "header"
            x: 32
            y: 32
            width: window.width - 64
            spacing: 8
            Text {
                text: "Проверка ввода"
                font.family: "Manrope"
                font.pixelSize: 38
                font.weight: 800
                color: "#F2F3F5"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                text: "Жми кнопки контроллера. Ничего не закрывается — окно закрывается только крестиком."
                font.family: "Golos Text"
                font.pixelSize: 17
                color: "#A2A8B2"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Rectangle {
                objectName: "focus_status"
                width: header.width
                height: 44
                radius: 8
                border.width: 1
                color: key_area.listening ? "#12301F" : "#3A1E1A"
                border.color: key_area.listening ? "#1E4A31" : "#5A2A22"
                Text {
                    objectName: "focus_status_text"
                    x: (parent.width - width) / 2
                    y: (44 - height) / 2
                    text: key_area.listening ? "✓ окно слышит клавиатуру — молчание кнопки значит, что она правда ничего не шлёт"
                                             : "✗ НЕТ ФОКУСА — ткни мышью в окно, иначе замер бессмысленен"
                    font.family: "Golos Text"
                    font.pixelSize: 17
                    color: key_area.listening ? "#4BDE87" : "#FF8C7A"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Item {
            id: body
            objectName: "body"
            x: 32
            y: header.y + header.height + 24
            width: window.width - 64
            height: window.height - 64 - 48 - header.height - 96
            readonly property real min_height: Math.max(nav_column.height, log_heading.height) + 40

            Rectangle {
                id: nav_card
                objectName: "nav_card"
                x: 0
                width: body.width - 32 - 520
                height: body.height
                color: "#13161B"
                border.width: 1
                border.color: "#23262D"
                radius: 12
                readonly property real min_width: 40 + nav_column.childrenMinWidth

                Column {
                    id: nav_column
                    x: 20
                    y: 20
                    width: nav_card.width - 40
                    spacing: 12
                    readonly property real childrenMinWidth: {
                        var m = nav_heading.implicitWidth
                        for (var i = 0; i < ticks.count; ++i) m = Math.max(m, ticks.itemAt(i) ? ticks.itemAt(i).implicitWidth : 0)
                        return m
                    }
                    Text {
                        id: nav_heading
                        text: "НУЖНО ДЛЯ НАВИГАЦИИ"
                        font.family: "Golos Text"
                        font.pixelSize: 13
                        font.letterSpacing: 1.3
                        color: "#6C737F"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Repeater {
                        id: ticks
                        model: [
                            ["Enter", "Ⓐ — выбрать", "enter"],
                            ["Escape", "Ⓑ — назад", "escape"],
                            ["↑ Up", "крестовина", "up"],
                            ["↓ Down", "крестовина", "down"],
                            ["← Left", "крестовина", "left"],
                            ["→ Right", "крестовина", "right"],
                            ["Tab", "⧉ View", "tab"],
                            ["Shift+Tab", "— (может не быть)", "backtab"],
                            ["Space", "— (может не быть)", "space"],
                            ["клик мыши", "R2 / тачпад", "click"],
                        ]
                        delegate: Tick {
                            required property var modelData
                            width: nav_column.width
                            key: modelData[0]
                            hint: modelData[1]
                            seen: key_area["seen_" + modelData[2]]
                        }
                    }
                }
            }
            Rectangle {
                objectName: "log_card"
                x: body.width - 520
                width: 520
                height: body.height
                color: "#0B0E12"
                border.width: 1
                border.color: "#23262D"
                radius: 12
                Column {
                    x: 20
                    y: 20
                    width: 480
                    spacing: 8
                    Text {
                        id: log_heading
                        text: "ЧТО ПРИШЛО"
                        font.family: "Golos Text"
                        font.pixelSize: 13
                        font.letterSpacing: 1.3
                        color: "#6C737F"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Repeater {
                        objectName: "log_rows"
                        model: probe.log
                        delegate: Text {
                            required property var model
                            text: model.text
                            width: 480
                            font.family: "JetBrains Mono"
                            font.pixelSize: 15
                            color: "#A2A8B2"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            }
        }

        Rectangle {
            objectName: "click_box"
            x: 32
            y: window.height - 32 - 96
            width: window.width - 64
            height: 96
            radius: 12
            border.width: 1
            color: key_area.seen_click ? "#12301F" : "#13161B"
            border.color: key_area.seen_click ? "#1E4A31" : "#23262D"
            Text {
                x: (parent.width - width) / 2
                y: (96 - height) / 2
                text: key_area.seen_click ? "✓ клик мыши работает — можно жать дальше"
                                          : "Ткни сюда мышью / R2 / тачпадом — проверим клик"
                font.family: "Golos Text"
                font.pixelSize: 19
                color: key_area.seen_click ? "#4BDE87" : "#A2A8B2"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    key_area.seen_click = true
                    probe.logged("клик мыши")
                    key_area.forceActiveFocus()
                }
            }
        }
    }
}
