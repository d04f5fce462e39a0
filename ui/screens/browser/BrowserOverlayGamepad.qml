// The folder browser over the gamepad frame: an opaque backdrop and the panel 40 in from every
// edge. Cancel closes it; everything else goes to the window.
import QtQuick
import Quorvex

Rectangle {
    id: overlay
    color: "#08090C"

    BrowserGamepad {
        id: panel
        objectName: "browser_panel"
        x: 40
        y: 40
        width: overlay.width - 80
        height: Math.max(implicitHeight, overlay.height - 80)
        title: qv.browse_title
        at: qv.browse_at
        places_caption: qv.browse_places_caption
        places: qv.browse_places
        folders_caption: qv.browse_folders_caption
        folders: qv.browse_folders
        error: qv.browse_error
        chosen_caption: qv.browse_chosen_caption
        destination: qv.browse_destination
        refusal: qv.browse_refusal
        cancel_label: qv.browse_cancel_label
        up_label: qv.browse_up_label
        here_label: qv.browse_here_label
        focus_index: qv.focus_index
        show_glyphs: qv.show_glyphs
        onPlace: (i) => qv.browse_place(i)
        onEnter: (i) => qv.browse_enter(i)
        onUp: qv.browse_up()
        onChoose: qv.browse_choose()
        onCancel: {
            qv.browsing = false
            qv.focus_index = 0
        }
    }
}
