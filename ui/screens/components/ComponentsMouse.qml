// The components and settings list in the mouse look (the compact size set), placed by the
// mouse frame's screen box.
import QtQuick
import Quorvex

ComponentsList {
    objectName: "components_list"
    sizes: ({
        spacing: 8, heading: 20, size_line: 12, banner: 44, banner_text: 12, note: 12,
        row_spacing: 4, card_min: 44, card_pad: 12, caption: 11, label: 14, detail: 11,
        badge: 11, size_text: 12
    })
}
