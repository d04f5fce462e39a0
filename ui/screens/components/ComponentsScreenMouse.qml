// The mouse frame's components or settings screen: the list itself, placed by the frame's
// screen box (x 24, the content width less 48); implicitHeight is its preferred height.
import QtQuick
import Quorvex

ComponentsMouse {
    id: list
    objectName: "components_list"
    // false: the components screen; true: the settings screen (no banner, badge or size line).
    property bool settings: false
    rows: settings ? qv.settings_rows : qv.component_rows
    heading_text: settings ? qv.settings_title : qv.components_title
    note_text: settings ? qv.settings_note : qv.components_note
    size_line: settings ? "" : qv.components_size_line
    problem_text: settings ? "" : qv.components_problem
    recommended_text: settings ? "" : qv.components_recommended
    focused: qv.focus_index
    onPick: (id) => settings ? qv.setting_pick(id) : qv.component_pick(id)
}
