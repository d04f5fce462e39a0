// The window root: the private values derived from the contract, the layers in their z-order,
// and the one key handler. Layers read `qv` (the contract) and `root` (this item) directly.
import QtQuick
import QtQuick.Window
import Quorvex
import "Nav.js" as Nav
import "frames/Frame.js" as Frame

FocusScope {
    id: root
    focus: true
    activeFocusOnTab: true

    // Screen flags.
    readonly property bool at_blocks: qv.screen_kind === "blocks"
    readonly property bool at_components: qv.screen_kind === "components"
    readonly property bool at_destination: qv.screen_kind === "destination"
    readonly property bool at_finish: qv.screen_kind === "finish"
    readonly property bool at_install: qv.screen_kind === "install"
    readonly property bool at_language: qv.screen_kind === "language"
    readonly property bool at_ready: qv.screen_kind === "ready"
    readonly property bool at_settings: qv.screen_kind === "settings"

    // Flipped by the ready screens' close-and-restart-Steam row; not bound.
    property bool restart_steam: true
    readonly property bool install_blocked: (qv.steam_running && qv.ready_steam_work && !restart_steam)
                                            || (qv.ready_runtime_shown && !qv.ready_runtime_ok)
                                            || qv.fix_trouble !== ""
    // A forward stop only where the frame draws the button for it.
    readonly property bool has_primary: Frame.hasPrimary(qv, install_blocked)
    readonly property bool has_exit: qv.mode || qv.at > 0
    readonly property bool install_finished: qv.install_stage === 5

    readonly property int screen_stops: Nav.sat(Nav.screenStops(root, qv))
    readonly property int frame_stops: Nav.sat(Nav.frameStops(root, qv))
    readonly property int focus_count: Nav.sat(screen_stops + frame_stops)
    readonly property int screen_focus: Nav.screenFocus(root, qv)
    readonly property int frame_focus: Nav.sat(qv.focus_index - screen_stops)
    // The gamepad language screen shows no back button, so it has no back stop either.
    readonly property bool has_back: qv.mode || !at_language
    readonly property int primary_stop: has_primary ? 0 : -1
    readonly property int back_stop: has_back ? (has_primary ? 1 : 0) : -1
    readonly property int exit_stop: has_exit ? (has_primary ? 1 : 0) + (has_back ? 1 : 0) : -1

    // Set by a key that moves the focus, cleared when another screen or layer comes to the
    // front: a page opens at its top, and follows the focus once the user moves it.
    property bool focus_moved: false
    // Set while Tab has wrapped round to the first stop: the page shows its top again.
    property bool focus_wrapped: false
    readonly property string front_key: Nav.front(root, qv) + ":" + qv.screen_kind
                                        + (qv.asking ? ":" + qv.ask_kind : "")
    onFront_keyChanged: {
        focus_moved = false
        focus_wrapped = false
        Nav.frontChanged(key_state)
    }

    // Where keys went down and how long keys are held after the controller replaced the front
    // by itself (Nav.keyHeld); a test puts in its own clock.
    readonly property var key_state: Nav.keyState()
    property int key_settle_ms: 1000
    property var clock: function() { return Date.now() }
    Connections {
        target: qv
        function onFront_replacedChanged() {
            if (!Nav.replacedByItself(root.key_state, root.clock(), root.key_settle_ms)) return
            root.holding = true
            hold_run.restart()
        }
    }
    // While keys are held the focused control says so, its ring filling over the hold: a key that
    // did nothing shows why, and when the next one will act.
    property bool holding: false
    property real hold_fill: 1
    NumberAnimation {
        id: hold_run
        target: root
        property: "hold_fill"
        from: 0
        to: 1
        duration: root.key_settle_ms
        onFinished: root.holding = false
    }

    // Stops of the screens whose tables live here; the screens draw focus from them.
    readonly property int dest_change_stop: Nav.destChangeStop(qv)
    readonly property var ready_stops: Nav.readyStops(qv)
    readonly property int sheet_go_stop: Nav.sheetStops(qv) - 1

    // Positions of the install screens' timed panels, kept here so they outlive the screen.
    property int shot_index: 0
    property int tip_index: 0

    function activate() { Nav.activate(root, qv) }
    function back() {
        Nav.back(root, qv)
        root.forceActiveFocus()
    }

    Keys.onPressed: (event) => {
        // A text field inside (the browser's new-folder name) keeps every key but Escape.
        if (Window.activeFocusItem !== root && event.key !== Qt.Key_Escape) {
            event.accepted = false
            return
        }
        var act
        switch (event.key) {
        case Qt.Key_Left: case Qt.Key_Up: case Qt.Key_Backtab:
            act = () => Nav.move(root, qv, -1); break
        case Qt.Key_Right: case Qt.Key_Down: case Qt.Key_Tab:
            act = () => Nav.move(root, qv, 1); break
        case Qt.Key_Return: case Qt.Key_Enter: case Qt.Key_Space:
            act = activate; break
        case Qt.Key_Escape:
            act = back; break
        default:
            event.accepted = false
            return
        }
        event.accepted = true
        if (Nav.keyHeld(key_state, front_key, clock(), event.key, event.isAutoRepeat)) {
            qv.key_held(Nav.keyName(event.key))
            return
        }
        key_state.in_key = true
        try {
            act()
        } finally {
            key_state.in_key = false
        }
    }

    Loader {
        objectName: "layer_finish_gamepad"
        anchors.fill: parent
        active: root.at_finish && !qv.mode
        sourceComponent: Component { FinishGamepad {} }
    }
    Loader {
        objectName: "layer_finish_mouse"
        anchors.fill: parent
        active: root.at_finish && qv.mode
        sourceComponent: Component { FinishMouse {} }
    }
    Loader {
        objectName: "layer_frame_gamepad"
        anchors.fill: parent
        active: !qv.mode && !root.at_finish
        sourceComponent: Component { GamepadFrame {} }
    }
    Loader {
        objectName: "layer_frame_mouse"
        anchors.fill: parent
        active: qv.mode && !root.at_finish
        sourceComponent: Component { MouseFrame {} }
    }
    Layer {
        objectName: "layer_browser_gamepad"
        active: qv.browsing && !qv.mode
        sourceComponent: Component { BrowserOverlayGamepad {} }
    }
    Layer {
        objectName: "layer_browser_mouse"
        active: qv.browsing && qv.mode
        sourceComponent: Component { BrowserOverlayMouse {} }
    }
    Layer {
        objectName: "layer_modal_gamepad"
        active: qv.asking && !qv.mode
        sourceComponent: Component { ModalGamepad {} }
    }
    Layer {
        objectName: "layer_modal_mouse"
        active: qv.asking && qv.mode
        sourceComponent: Component { ModalMouse {} }
    }
    Layer {
        objectName: "layer_choice"
        active: qv.choosing
        sourceComponent: Component { ChoiceList {} }
    }
    StartSheet {
        objectName: "layer_start_sheet"
        width: root.width
        height: root.height
        visible: qv.starting
        ask_input: qv.start_ask_input
        cta: qv.start_cta
        game_name: qv.game_name
        subtitle: qv.start_subtitle
        lang: qv.lang
        ru_label: qv.start_ru_label
        ru_hint: qv.start_ru_hint
        en_label: qv.start_en_label
        en_hint: qv.start_en_hint
        input_caption: qv.start_input_caption
        input_kind: qv.start_input
        mouse_label: qv.start_mouse_label
        mouse_hint: qv.start_mouse_hint
        touch_label: qv.start_touch_label
        touch_hint: qv.start_touch_hint
        focus_stop: (qv.starting && !qv.showing_error) ? qv.focus_index : -1
        onGo: qv.start_go()
        onPick_lang: (code) => qv.start_pick_lang(code)
        onPick_input: (kind) => qv.start_pick_input(kind)
    }
    Layer {
        objectName: "layer_error"
        active: qv.showing_error
        sourceComponent: Component { ErrorScreen {} }
    }

    // Clicks are held as keys are: one meant for what the wizard replaced, or for what the first
    // click of a double-click left, never presses what came to its place (Nav.clickHeld). Over
    // everything; a press it does not hold goes on to what is under it.
    MouseArea {
        objectName: "click_hold"
        anchors.fill: parent
        z: 100
        acceptedButtons: Qt.AllButtons
        onPressed: (mouse) => {
            if (!Nav.clickHeld(root.key_state, root.front_key, root.clock(), Qt.styleHints.mouseDoubleClickInterval)) {
                mouse.accepted = false
                return
            }
            qv.key_held("Click")
        }
    }

    // Closing the browser (its own button or the back key) hands the keys back to the root,
    // also when its new-folder field had them.
    Connections {
        target: qv
        function onBrowsingChanged() { if (!qv.browsing) root.forceActiveFocus() }
    }
}
