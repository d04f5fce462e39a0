// Placeholder until its screen is built: an empty page. The controller starts the run when the
// wizard moves onto this screen, so making the page (or remaking it on a mode switch) starts nothing.
import QtQuick

Item {
}
