// The gamepad look's frame: title bar, the one screen that `screen_kind` names, and the footer
// band with the exit hint, a caption and up to two action buttons. It decides nothing about
// keys: it draws the root's focus and raises the contract's callbacks.
import QtQuick
import QtQuick.Layouts
import Quorvex
import "Frame.js" as Frame
import "../Nav.js" as Nav
import "../Assets.js" as Assets

Item {
    id: frame
    objectName: "gamepad_frame"

    readonly property string primary_label: Frame.gamepadPrimaryLabel(qv, root.install_blocked)
    readonly property string secondary_label: Frame.gamepadSecondaryLabel(qv)
    readonly property string footer_caption: Frame.footerCaption(qv)
    readonly property bool primary_focused: root.frame_focus === root.primary_stop
    readonly property bool secondary_focused: root.frame_focus === root.back_stop
    readonly property bool exit_focused: root.frame_focus === root.exit_stop

    // The screen gets all height between the bars within its own limits; the footer follows it.
    readonly property Item screen_item: {
        for (var i = 0; i < screens.children.length; ++i) {
            var l = screens.children[i]
            if (l.item) return l.item
        }
        return null
    }
    readonly property real screen_min: screen_item ? Math.max(0, screen_item.Layout.minimumHeight) : 0
    readonly property real screen_max: screen_item ? screen_item.Layout.maximumHeight : 0
    readonly property real screen_height: screen_item ? Math.max(screen_min, Math.min(height - 132, screen_max)) : 0

    function primary_action() { Nav.activatePrimary(root, qv) }
    function secondary_action() { Frame.secondary(root, qv) }
    function mode_clicked() { Frame.toggleMode(qv) }

    TitleBarGamepad {
        id: title_bar
        objectName: "title_bar"
        x: 0
        y: 0
        width: frame.width
        title: Frame.stepTitle(qv)
        mode_label: qv.w.mode_mouse
        current: Nav.sat(qv.at + 1)
        total: qv.total_steps
        onMode_clicked: frame.mode_clicked()
    }

    Item {
        id: screens
        objectName: "screens"
        x: 0
        y: 56
        width: frame.width
        height: frame.screen_height

        Loader {
            objectName: "start_screen"
            width: parent.width; height: parent.height
            active: root.at_language
            sourceComponent: Component { LanguageGamepad {} }
        }
        Loader {
            objectName: "destination_screen"
            width: parent.width; height: parent.height
            active: root.at_destination
            sourceComponent: Component { DestinationGamepad {} }
        }
        Loader {
            objectName: "settings_screen"
            width: parent.width; height: parent.height
            active: root.at_settings
            sourceComponent: Component {
                ComponentsGamepad {
                    title: qv.settings_title
                    note: qv.settings_note
                    rows: qv.settings_rows
                    focused: root.screen_focus
                    onPick: (id) => qv.setting_pick(id)
                }
            }
        }
        Loader {
            objectName: "components_screen"
            width: parent.width; height: parent.height
            active: root.at_components
            sourceComponent: Component {
                ComponentsGamepad {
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
            objectName: "ready_screen"
            width: parent.width; height: parent.height
            active: root.at_ready
            sourceComponent: Component { ReadyGamepad {} }
        }
        Loader {
            objectName: "install_screen"
            width: parent.width; height: parent.height
            active: root.at_install
            sourceComponent: Component { InstallGamepad {} }
        }
        Loader {
            objectName: "page_host"
            width: parent.width; height: parent.height
            active: root.at_blocks
            sourceComponent: Component { GamepadPageHost {} }
        }
    }

    Rectangle {
        id: footer
        objectName: "footer"
        x: 0
        y: 56 + frame.screen_height
        width: frame.width
        height: 76
        color: "#0B0E12"

        readonly property real glyph_width: exit.item ? exit.item.width : 0
        readonly property real buttons_width: (secondary.item ? secondary.item.width : 0)
                                              + (primary.item ? primary.item.width : 0)
                                              + (secondary.item && primary.item ? 12 : 0)

        ChromeDivider {
            x: 0
            y: 37.5
            width: footer.width
            height: 1
        }
        Loader {
            id: exit
            objectName: "exit_glyph_button"
            x: 24
            y: 14
            active: qv.at > 0
            sourceComponent: Component {
                GlyphButton {
                    glyph: Assets.glyph_menu
                    text: qv.w.action_exit
                    show_glyph: qv.show_glyphs
                    focused: frame.exit_focused
                    onClicked: qv.quit()
                }
            }
        }
        Text {
            objectName: "footer_caption"
            x: 24 + footer.glyph_width + 12
            width: Math.max(0, footer.width - 24 - footer.buttons_width - 12 - x)
            height: 76
            text: frame.footer_caption
            font.family: "Golos Text"
            font.pixelSize: 15
            color: "#6C737F"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            clip: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item {
            objectName: "button_slot"
            x: footer.width - 24 - footer.buttons_width
            width: footer.buttons_width
            height: 76
            Loader {
                id: secondary
                objectName: "secondary_button"
                x: 0
                y: 14
                active: frame.secondary_label !== ""
                sourceComponent: Component {
                    GlyphButton {
                        glyph: Assets.glyph_b
                        text: frame.secondary_label
                        show_glyph: qv.show_glyphs
                        focused: frame.secondary_focused
                        onClicked: frame.secondary_action()
                    }
                }
            }
            Loader {
                id: primary
                objectName: "primary_button"
                x: secondary.item ? secondary.item.width + 12 : 0
                y: 14
                active: root.has_primary
                sourceComponent: Component {
                    PrimaryButton {
                        width: implicitWidth
                        text: frame.primary_label
                        focused: frame.primary_focused
                        onClicked: frame.primary_action()
                    }
                }
            }
        }
    }
}
