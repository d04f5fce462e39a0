// Placeholder until its screen is built: an empty page that fills the frame's slot.
import QtQuick

Item {
}
