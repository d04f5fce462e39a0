// The mouse look's frame: header bar (wordmark, switch to the gamepad look, close), the step
// rail, the scrolling page area with the one screen that `screen_kind` names, and the bottom
// bar's back and primary buttons. It draws the root's focus and raises the contract's callbacks.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quorvex
import "Frame.js" as Frame
import "../Nav.js" as Nav
import "../Assets.js" as Assets

Rectangle {
    id: frame
    objectName: "mouse_frame"
    color: "#08090C"

    readonly property string primary_label: Frame.mousePrimaryLabel(qv, root.install_blocked)
    readonly property string back_label: Frame.mouseSecondaryLabel(qv)
    readonly property bool primary_focused: root.frame_focus === root.primary_stop
    readonly property bool back_focused: root.frame_focus === root.back_stop
    readonly property bool close_focused: root.frame_focus === root.exit_stop

    function primary_action() { Nav.activatePrimary(root, qv) }
    function back_action() { Frame.secondary(root, qv) }
    function mode_switch() { Frame.toggleMode(qv) }

    Rectangle {
        id: header_bar
        objectName: "header_bar"
        x: 0
        y: 0
        width: frame.width
        height: 40
        color: "#0B0E12"

        Wordmark {
            objectName: "wordmark"
            x: 14
            y: (40 - height) / 2
            size: 11
            Accessible.role: Accessible.Graphic
        }
        ModeButton {
            objectName: "mode_button"
            x: close_button.x - 10 - width
            y: 4
            icon: Assets.icon_gamepad
            text: qv.w.mode_large
            onClicked: frame.mode_switch()
        }
        Rectangle {
            id: close_button
            objectName: "close_button"
            x: frame.width - 8 - 26
            y: 7
            width: 26
            height: 26
            radius: 6
            color: close_area.containsMouse ? "#191D24" : "transparent"
            border.color: "#F2B457"
            border.width: frame.close_focused ? 2 : 0
            FocusRing { active: frame.close_focused; target_radius: 6 }
            MouseArea {
                id: close_area
                anchors.fill: parent
                hoverEnabled: true
                onClicked: qv.quit()
            }
            Text {
                text: "✕"
                x: (26 - width) / 2
                y: (26 - height) / 2
                font.family: "Golos Text"
                font.pixelSize: 13
                color: "#A2A8B2"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        Rectangle {
            x: 0
            y: 39
            width: frame.width
            height: 1
            color: "#16191F"
        }
    }

    Item {
        id: body
        objectName: "body_row"
        x: 0
        y: 40
        width: frame.width
        height: frame.height - 40

        Rectangle {
            id: rail
            objectName: "rail_column"
            x: 0
            y: 0
            width: 196
            height: body.height
            color: "#0E1117"
            Column {
                x: 20
                y: 20
                width: 158
                spacing: 14
                Repeater {
                    model: qv.step_names
                    delegate: RailStep {
                        required property int index
                        required property string text
                        step_label: text
                        current_step: index === qv.at
                        step_done: index < qv.at
                    }
                }
            }
            Rectangle {
                x: 195
                y: 0
                width: 1
                height: rail.height
                color: "#16191F"
            }
        }

        Item {
            id: page_column
            objectName: "page_column"
            x: 196
            y: 0
            width: body.width - 196
            height: body.height

            Item {
                id: page_area
                objectName: "page_area"
                x: 0
                y: 0
                width: page_column.width
                height: page_column.height - 60

                // The one present screen and the limits it reports (its Layout values).
                readonly property Item screen_item: {
                    for (var i = 0; i < screen_box.children.length; ++i) {
                        var l = screen_box.children[i]
                        if (l.item) return l.item
                    }
                    return null
                }
                readonly property real screen_min_width: screen_item ? Math.max(0, screen_item.Layout.minimumWidth) : 0
                readonly property real screen_preferred: !screen_item ? 0
                    : screen_item.Layout.preferredHeight >= 0 ? screen_item.Layout.preferredHeight : screen_item.implicitHeight
                readonly property real screen_height: !screen_item ? 0
                    : Math.max(Math.max(0, screen_item.Layout.minimumHeight),
                               Math.min(page_scroll.contentHeight - 48, screen_item.Layout.maximumHeight))

                Flickable {
                    id: page_scroll
                    objectName: "page_scroll"
                    // A stop the keys bring into view clears the fading edges.
                    readonly property real focus_margin: 20
                    anchors.fill: parent
                    clip: true
                    // Wheel and bars only: the page is not dragged with the pointer.
                    interactive: false
                    contentWidth: Math.max(width, page_area.screen_min_width + 48)
                    contentHeight: Math.max(height, page_area.screen_preferred + 48)

                    ScrollBar.vertical: ScrollBar {
                        objectName: "page_vbar"
                        parent: page_area
                        x: page_area.width - 14
                        y: 0
                        width: 14
                        height: page_area.height - (page_scroll.contentWidth > page_scroll.width ? 14 : 0)
                        policy: page_scroll.contentHeight > page_scroll.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                    }
                    ScrollBar.horizontal: ScrollBar {
                        objectName: "page_hbar"
                        parent: page_area
                        x: 0
                        y: page_area.height - 14
                        height: 14
                        width: page_area.width - (page_scroll.contentHeight > page_scroll.height ? 14 : 0)
                        policy: page_scroll.contentWidth > page_scroll.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                    }

                    Item {
                        id: screen_box
                        objectName: "screen_box"
                        x: 24
                        y: 24
                        width: page_scroll.contentWidth - 48
                        height: page_area.screen_height

                        Loader {
                            objectName: "slot_language"
                            width: parent.width; height: parent.height
                            active: root.at_language
                            sourceComponent: Component { LanguageMouse {} }
                        }
                        Loader {
                            objectName: "slot_blocks"
                            width: parent.width; height: parent.height
                            active: root.at_blocks
                            sourceComponent: Component {
                                PageView {
                                    blocks: qv.page_blocks
                                    mouse_look: true
                                    focused_stop: root.screen_focus
                                    onAction: (id, index) => qv.block_action(id, index)
                                }
                            }
                        }
                        Loader {
                            objectName: "slot_destination"
                            width: parent.width; height: parent.height
                            active: root.at_destination
                            sourceComponent: Component { DestinationMouse {} }
                        }
                        Loader {
                            objectName: "slot_settings"
                            width: parent.width; height: parent.height
                            active: root.at_settings
                            sourceComponent: Component {
                                ComponentsMouse {
                                    title: qv.settings_title
                                    note: qv.settings_note
                                    rows: qv.settings_rows
                                    focused: root.screen_focus
                                    onPick: (id) => qv.setting_pick(id)
                                }
                            }
                        }
                        Loader {
                            objectName: "slot_components"
                            width: parent.width; height: parent.height
                            active: root.at_components
                            sourceComponent: Component {
                                ComponentsMouse {
                                    title: qv.components_title
                                    size_line: qv.components_size_line
                                    problem: qv.components_problem
                                    recommended_text: qv.components_recommended
                                    note: qv.components_note
                                    rows: qv.component_rows
                                    focused: root.screen_focus
                                    onPick: (id) => qv.component_pick(id)
                                }
                            }
                        }
                        Loader {
                            objectName: "slot_ready"
                            width: parent.width; height: parent.height
                            active: root.at_ready
                            sourceComponent: Component { ReadyMouse {} }
                        }
                        Loader {
                            objectName: "slot_install"
                            width: parent.width; height: parent.height
                            active: root.at_install
                            sourceComponent: Component { InstallMouse {} }
                        }
                    }
                }
                WheelHandler {
                    target: null
                    onWheel: (event) => {
                        var s = page_scroll
                        var dy = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * 48
                        var dx = event.pixelDelta.x !== 0 ? event.pixelDelta.x : event.angleDelta.x / 120 * 48
                        s.contentY = Math.max(0, Math.min(s.contentHeight - s.height, s.contentY - dy))
                        s.contentX = Math.max(0, Math.min(s.contentWidth - s.width, s.contentX - dx))
                    }
                }
                ScrollEdges {
                    objectName: "page_edges"
                    anchors.fill: parent
                    band: 20
                    ramp: 32
                    gutter: 14
                    edge_color: "#08090C"
                    hidden_above: Math.max(0, page_scroll.contentY)
                    hidden_below: Math.max(0, page_scroll.contentHeight - page_scroll.height - page_scroll.contentY)
                }
            }

            Rectangle {
                id: bottom_bar
                objectName: "bottom_bar"
                x: 0
                y: page_column.height - 60
                width: page_column.width
                height: 60
                color: "#0B0E12"

                Rectangle {
                    x: 0
                    y: 29.5
                    width: bottom_bar.width
                    height: 1
                    color: "#16191F"
                }
                Loader {
                    id: back_button
                    objectName: "back_button"
                    x: (primary_button.item ? primary_button.x - 10 : bottom_bar.width - 16) - width
                    y: 12
                    active: frame.back_label !== ""
                    sourceComponent: Component {
                        SecondaryButton {
                            compact: true
                            text: frame.back_label
                            focused: frame.back_focused
                            onClicked: frame.back_action()
                        }
                    }
                }
                Loader {
                    id: primary_button
                    objectName: "primary_button"
                    x: bottom_bar.width - 16 - width
                    y: 12
                    active: root.has_primary
                    sourceComponent: Component {
                        PrimaryButton {
                            width: implicitWidth
                            compact: true
                            text: frame.primary_label
                            focused: frame.primary_focused
                            onClicked: frame.primary_action()
                        }
                    }
                }
            }
        }
    }
}
