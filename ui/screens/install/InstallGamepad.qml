// Placeholder until its screen is built: an empty page. Creating the install screen starts the
// install, so the placeholder already does that.
import QtQuick

Item {
    Component.onCompleted: qv.start_install()
}
