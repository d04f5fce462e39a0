// Placeholder until its screen is built: fills the window and draws nothing.
import QtQuick

Item {
}
