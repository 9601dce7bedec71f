.pragma library

// The uninstaller's analytics events.
var CLICK_START_UNINSTALL = 501478
var UNINSTALL_FINISH = 501477
