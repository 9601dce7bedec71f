.pragma library

// Returns the text of a local resource or file ("qrc:/config.json"), read synchronously; ""
// when it cannot be read.
function read(fileUri) {
    var request = new XMLHttpRequest()
    request.open("GET", fileUri, false)
    request.send(null)
    return request.status === 200 || request.status === 0 ? request.responseText : ""
}
