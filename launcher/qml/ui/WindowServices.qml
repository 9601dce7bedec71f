import QtQuick 2.15
import zu.qml.SingleAppHandler 1.0

// The window's link to the single-instance handler: another launcher's start brings this
// window forward.
Item {
    id: services

    signal activationRequested()

    function startListening() {
        singleAppHandler.startListening()
    }

    function stop() {
        singleAppHandler.stop()
    }

    SingleAppHandler {
        id: singleAppHandler
        objectName: "singleAppHandler"
        onReceiveOtherInstanceEvent: services.activationRequested()
    }
}
