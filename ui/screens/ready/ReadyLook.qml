// The ready screen's size set: the two looks share every block and differ only in these numbers.
import QtQuick

QtObject {
    property bool gamepad: false

    readonly property real title_size: gamepad ? 44 : 24
    readonly property real size_line_size: gamepad ? 19 : 13
    readonly property real spacing: gamepad ? 16 : 10

    // Contents and changes rows.
    readonly property real row_height: gamepad ? 34 : 26
    readonly property real row_text_size: gamepad ? 17 : 13
    readonly property real row_mark_size: gamepad ? 16 : 13
    readonly property real row_size_size: gamepad ? 15 : 12

    // Dependency-installer rows.
    readonly property real depot_height: gamepad ? 44 : 34
    readonly property real depot_label_size: gamepad ? 16 : 13
    readonly property real depot_note_size: gamepad ? 13 : 11

    // Runtime, skip and blocked cards.
    readonly property real card_padding: gamepad ? 14 : 10
    readonly property real button_height: gamepad ? 40 : 32
    readonly property real button_label_size: gamepad ? 15 : 12
    readonly property real runtime_mark_size: gamepad ? 19 : 15
    readonly property real card_line_size: gamepad ? 17 : 13
    readonly property real card_note_size: gamepad ? 14 : 11
    readonly property real skip_line_size: gamepad ? 16 : 13

    // Verification row and Steam card.
    readonly property real option_height: gamepad ? 84 : 66
    readonly property real option_label_size: gamepad ? 18 : 14
    readonly property real option_note_size: gamepad ? 15 : 12
}
