// Placeholder until its screen is built: `fin` is the finish wrapper (FinishScreen) it reads.
import QtQuick

Item {
    property var fin
}
