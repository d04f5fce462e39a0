// The ready screen's column, shared by both looks: the header and the lists and cards that exist
// under their conditions, then, pushed to the bottom when there is room, the verification row and
// the Steam card (or, without it, the fix package's problem). It binds the contract, the root's
// close-Steam flag and the root's key stops; the blocks read only what it hands them.
import QtQuick
import Quorvex
import "../../Nav.js" as Nav

Item {
    id: column
    property ReadyLook look

    // The chosen medium's name; read through delegates so a changed row shows at once.
    readonly property string chosen_medium_label: {
        var c = media_names.children
        for (var i = 0; i < c.length; ++i)
            if (c[i].chosen === true) return c[i].name
        return ""
    }
    readonly property string size_line_text: qv.ready_size_line === "" ? chosen_medium_label
                                                                       : chosen_medium_label + " · " + qv.ready_size_line
    readonly property bool steam_card_shown: qv.steam_running && qv.ready_steam_work
    readonly property bool steam_attention: (qv.steam_running && !root.restart_steam) || qv.fix_trouble !== ""
    readonly property bool trouble_shown: qv.fix_trouble !== "" && !steam_card_shown

    // Key stops are the root's; nothing here is focused while something covers the screen.
    readonly property var stops: root.ready_stops
    readonly property int focused_stop: Nav.front(root, qv) === "screen" ? qv.focus_index : -1
    function is_focused(stop) { return stop >= 0 && focused_stop === stop }

    readonly property real min_width: Math.max(title.implicitWidth, verify.min_width,
                                               steam.item ? steam.item.min_width : 0)
    implicitHeight: top.height + 2 * look.spacing + bottom.height

    function flip_verify() { qv.verify_first = !qv.verify_first }
    function flip_close_steam() { root.restart_steam = !root.restart_steam }

    Item {
        id: media_names
        visible: false
        Repeater {
            model: qv.media
            delegate: Item {
                required property int index
                required property string name
                readonly property bool chosen: index === qv.medium
            }
        }
    }

    Column {
        id: top
        width: column.width
        spacing: column.look.spacing

        Column {
            objectName: "header"
            width: column.width
            spacing: 4
            Text {
                id: title
                objectName: "title"
                text: qv.ready_title
                font.family: "Manrope"
                font.pixelSize: column.look.title_size
                font.weight: 800
                color: "#F2F3F5"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "size_line"
                width: column.width
                text: column.size_line_text
                wrapMode: Text.WordWrap
                font.family: "Golos Text"
                font.pixelSize: column.look.size_line_size
                color: "#A2A8B2"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        Loader {
            objectName: "contents"
            active: Nav.rows(qv.ready_contents) > 0
            visible: active
            sourceComponent: Component {
                ReadyList {
                    width: column.width
                    look: column.look
                    caption: qv.ready_contents_caption
                    rows: qv.ready_contents
                }
            }
        }
        Loader {
            id: runtime_card
            objectName: "runtime"
            active: qv.ready_runtime_shown
            visible: active
            sourceComponent: Component {
                ReadyStatusCard {
                    width: column.width
                    look: column.look
                    ok: qv.ready_runtime_ok
                    line: qv.ready_runtime_line
                    note: qv.ready_runtime_note
                    buttons_shown: !qv.ready_runtime_ok
                    check_label: qv.ready_runtime_check
                    install_label: qv.ready_runtime_install
                    check_focused: column.is_focused(column.stops.check)
                    install_focused: column.is_focused(column.stops.install)
                    onCheck: qv.runtime_check()
                    onInstall: qv.runtime_install()
                }
            }
        }
        Loader {
            id: skip_card
            objectName: "skip"
            active: qv.ready_skip_shown
            visible: active
            sourceComponent: Component {
                ReadySkipCard {
                    width: column.width
                    look: column.look
                    kept: qv.ready_skip_on
                    line: qv.ready_skip_line
                    action: qv.ready_skip_action
                    focused: column.is_focused(column.stops.skip)
                    onFlip: qv.toggle_skip()
                }
            }
        }
        Loader {
            id: depot_list
            objectName: "depots"
            active: Nav.rows(qv.ready_depots) > 0
            visible: active
            sourceComponent: Component {
                ReadyDepots {
                    width: column.width
                    look: column.look
                    caption: qv.ready_depots_caption
                    note: qv.ready_depots_note
                    rows: qv.ready_depots
                    first_stop: column.stops.depot_base
                    focused_stop: column.focused_stop
                    onFlip: (index) => qv.toggle_depot(index)
                }
            }
        }
        Loader {
            objectName: "changes"
            active: Nav.rows(qv.ready_changes) > 0
            visible: active
            sourceComponent: Component {
                ReadyList {
                    width: column.width
                    look: column.look
                    caption: qv.ready_changes_caption
                    rows: qv.ready_changes
                    changes: true
                }
            }
        }
    }

    // The empty spacer between the two groups keeps a gap on either side of it.
    Column {
        id: bottom
        y: Math.max(top.height + 2 * column.look.spacing, column.height - height)
        width: column.width
        spacing: column.look.spacing

        ReadyOptionCard {
            id: verify
            objectName: "verify"
            width: column.width
            look: column.look
            checked: qv.verify_first
            focused: column.is_focused(column.stops.verify)
            label: qv.ready_verify_label
            note: qv.ready_verify_note
            onClicked: column.flip_verify()
        }
        Loader {
            id: steam
            objectName: "steam"
            active: column.steam_card_shown
            visible: active
            sourceComponent: Component {
                ReadyOptionCard {
                    width: column.width
                    look: column.look
                    checked: root.restart_steam
                    focused: column.is_focused(column.stops.steam)
                    label: qv.ready_close_steam_label
                    note: qv.fix_trouble !== "" ? qv.fix_trouble
                                                : column.steam_attention ? qv.ready_blocked_note : qv.ready_close_steam_note
                    note_color: column.steam_attention ? "#ECCC54" : "#6C737F"
                    rest_border: column.steam_attention ? "#4A3517" : root.restart_steam ? "#E8A33D" : "#16191F"
                    onClicked: column.flip_close_steam()
                }
            }
        }
        Loader {
            objectName: "trouble"
            active: column.trouble_shown
            visible: active
            sourceComponent: Component {
                ReadyStatusCard {
                    width: column.width
                    look: column.look
                    ok: false
                    line: qv.fix_trouble
                }
            }
        }
    }
}
