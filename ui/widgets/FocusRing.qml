// The focus ring of the item it stands in, made while `active`: 5 outside the item on every
// side (FocusHalo's placement), sized from the item unless its user gives another size. Until
// then it takes no room, so nothing that measures the item's children counts it.
import QtQuick

Loader {
    id: ring
    property real target_radius: 8
    property real ring_width: parent ? parent.width + 10 : 0
    property real ring_height: parent ? parent.height + 10 : 0
    // The drawn ring's own name, for a test that looks for one ring in particular.
    property string ring_name: "focus_ring"
    // False while the item it stands in is still being made (a list showing its rows anew):
    // the layouts around it have not placed it yet.
    property bool placed: false
    Component.onCompleted: placed = true
    x: -5
    y: -5
    // Over the element's content while keys are held: the ring's veil dims it.
    z: typeof root !== "undefined" && root !== null && root.holding === true ? 1 : 0
    sourceComponent: Component {
        FocusHalo {
            objectName: ring.ring_name
            width: ring.ring_width
            height: ring.ring_height
            target_radius: ring.target_radius
            placed: ring.placed
        }
    }
}
