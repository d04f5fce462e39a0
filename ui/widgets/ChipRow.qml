// A row of stage chips across its width, sharing the spare width equally.
import QtQuick
import Quorvex
import "ChipRow.js" as Row

Item {
    id: row
    property var chips: null
    property real spacing: 8
    property bool show_position: false
    property real chip_height: 38
    property real side_padding: 10
    property real gap: 6
    property real mark_size: 13
    property real title_size: 13
    property real position_size: 13

    // Measured chips (hidden) give the limits; the shown ones take the shared widths.
    property var widths: []
    function relayout() {
        var pref = [], min = []
        for (var i = 0; i < measure.count; ++i) {
            var c = measure.itemAt(i)
            if (!c) return
            pref.push(c.preferred_width)
            min.push(c.minimum_width)
        }
        widths = Row.share(pref, min, width, spacing)
    }
    readonly property var xs: Row.offsets(widths, spacing)
    readonly property real minimum_width: {
        var s = 0
        for (var i = 0; i < measure.count; ++i) { var c = measure.itemAt(i); if (c) s += c.minimum_width }
        return s + Math.max(0, measure.count - 1) * spacing
    }
    onWidthChanged: relayout()

    height: chip_height

    Repeater {
        id: measure
        model: row.chips
        delegate: StageChipBox {
            visible: false
            title: model.title
            position: model.counter
            state_value: model.state
            show_position: row.show_position
            chip_height: row.chip_height
            side_padding: row.side_padding
            gap: row.gap
            mark_size: row.mark_size
            title_size: row.title_size
            position_size: row.position_size
            onPreferred_widthChanged: row.relayout()
            onMinimum_widthChanged: row.relayout()
        }
        onCountChanged: row.relayout()
    }
    Repeater {
        model: row.chips
        delegate: StageChipBox {
            objectName: "chip_" + index
            x: row.xs[index] !== undefined ? row.xs[index] : 0
            width: row.widths[index] !== undefined ? row.widths[index] : 0
            title: model.title
            position: model.counter
            state_value: model.state
            show_position: row.show_position
            chip_height: row.chip_height
            side_padding: row.side_padding
            gap: row.gap
            mark_size: row.mark_size
            title_size: row.title_size
            position_size: row.position_size
        }
    }
}
