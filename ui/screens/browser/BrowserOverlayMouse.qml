// The folder browser over the mouse frame: an opaque backdrop and the panel 20 in from every
// edge (never lower than the panel needs). Cancel closes it; everything else goes to the window.
import QtQuick
import Quorvex

Rectangle {
    id: overlay
    color: "#08090C"

    BrowserMouse {
        id: panel
        objectName: "browser_panel"
        x: 20
        y: 20
        width: overlay.width - 40
        height: Math.max(implicitHeight, overlay.height - 40)
        title: qv.browse_title
        crumbs: qv.browse_crumbs
        at: qv.browse_at
        places_caption: qv.browse_places_caption
        places: qv.browse_places
        folders_caption: qv.browse_folders_caption
        folders: qv.browse_folders
        error: qv.browse_error
        chosen_caption: qv.browse_chosen_caption
        destination: qv.browse_destination
        refusal: qv.browse_refusal
        new_folder_name: qv.browse_new_folder_name
        new_folder_label: qv.browse_new_folder_label
        cancel_label: qv.browse_cancel_label
        up_label: qv.browse_up_label
        here_label: qv.browse_here_label
        focus_stop: qv.focus_index
        onCrumb: (i) => qv.browse_crumb(i)
        onPlace: (i) => qv.browse_place(i)
        onEnter: (i) => qv.browse_enter(i)
        onMake_folder: (name) => qv.browse_make_folder(name)
        onUp: qv.browse_up()
        onChoose: qv.browse_choose()
        onCancel: {
            qv.browsing = false
            qv.focus_index = 0
        }
    }
}
