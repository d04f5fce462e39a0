// The components and settings list in the gamepad look (the large size set).
import QtQuick
import Quorvex

ComponentsList {
    sizes: ({
        spacing: 12, heading: 32, size_line: 15, banner: 52, banner_text: 15, note: 14,
        row_spacing: 6, card_min: 56, card_pad: 16, caption: 13, label: 17, detail: 14,
        badge: 13, size_text: 14
    })
}
