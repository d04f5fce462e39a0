// The gamepad frame's components or settings screen: a band as wide as the window, the list
// 96 in from each side and 16 from the top and bottom. The frame gives the band its y and
// height (the area between its title bar and footer); implicitHeight is what the band asks.
import QtQuick
import Quorvex

Item {
    id: band
    // false: the components screen; true: the settings screen (no banner, badge or size line).
    property bool settings: false
    implicitHeight: list.implicitHeight + 32
    implicitWidth: list.implicitWidth + 192

    ComponentsGamepad {
        id: list
        objectName: "components_list"
        x: 96
        y: 16
        width: band.width - 192
        height: band.height - 32
        rows: band.settings ? qv.settings_rows : qv.component_rows
        heading_text: band.settings ? qv.settings_title : qv.components_title
        note_text: band.settings ? qv.settings_note : qv.components_note
        size_line: band.settings ? "" : qv.components_size_line
        problem_text: band.settings ? "" : qv.components_problem
        recommended_text: band.settings ? "" : qv.components_recommended
        focused: qv.focus_index
        onPick: (id) => band.settings ? qv.setting_pick(id) : qv.component_pick(id)
    }
}
