import QtQuick 2.15
import QtQuick.Window 2.15

// Deliberately broken: the launcher must end with -1 instead of running without a window.
Window {
    visible: true
    NoSuchType { }
}
