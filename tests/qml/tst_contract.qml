// The contract as QML sees it: the caption record, list rows by role (and by their other
// names), images through the image provider, and the window-written properties.
import QtQuick
import QtTest
import Quorvex

TestCase {
    id: tc
    name: "ContractInQml"
    width: 400
    height: 300
    when: windowShown

    Component {
        id: depotsC
        Item {
            property alias repeater: rep
            Repeater {
                id: rep
                model: qv.ready_depots
                delegate: Item {
                    property string label: model.label
                    property bool on: model.on
                    property bool also: model.checked
                }
            }
        }
    }
    Component { id: imageC; Image { source: qv.finish_wallet_code } }

    function init() { bench.reset() }

    function test_words() {
        compare(qv.w.action_next, "")
        bench.set("w", { action_next: "Далее", step_of: "из" })
        compare(qv.w.action_next, "Далее")
        compare(qv.w.step_of, "из")
    }

    function test_rows_by_role() {
        bench.set("ready_depots", [{ label: "DirectX", on: true }, { label: "VC", on: false }])
        var holder = createTemporaryObject(depotsC, tc)
        compare(holder.repeater.count, 2)
        var first = holder.repeater.itemAt(0)
        compare([first.label, first.on, first.also], ["DirectX", true, true])
        compare(holder.repeater.itemAt(1).on, false)
        bench.set("ready_depots", [{ label: "Only" }])
        compare(holder.repeater.count, 1, "a new model replaces the rows")
    }

    function test_image_through_the_provider() {
        compare(qv.finish_wallet_code, "")
        bench.set("finish_wallet_code", ":/Quorvex/assets/glyphs/a.svg")
        verify(qv.finish_wallet_code.indexOf("image://qv/") === 0, qv.finish_wallet_code)
        var img = createTemporaryObject(imageC, tc)
        tryCompare(img, "status", Image.Ready)
        verify(img.implicitWidth > 0)
    }

    function test_window_written_properties() {
        qv.verify_first = true
        qv.lang = "en"
        qv.mode = true
        qv.focus_index = 3
        qv.browsing = true
        qv.finish_qr_open = true
        compare([qv.verify_first, qv.lang, qv.mode, qv.focus_index, qv.browsing, qv.finish_qr_open],
                [true, "en", true, 3, true, true])
        compare(qv.step_names.get(0, "text"), "Language")
    }
}
