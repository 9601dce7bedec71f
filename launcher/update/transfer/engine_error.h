#pragma once
// The engine's error codes, which the downloader and the tasks report and the game updater and
// the launcher self-updater pass on, and the one user message of each. The message depends on
// the code alone. Qt stays out of this header: the transfer code that reports the codes has no
// use for it.
class QString;

namespace zu {

enum EngineError : int {
    kEngineNetworkError = -1,   // any code not listed here is shown as a network error too
    kEngineInstallFailed = -5,  // copy into the client folder or MD5 of a copy
    kEngineCannotWrite = -10,   // a target file or its progress record cannot be opened
    kEngineNoSpace = -11,
    kEngineWriteFailed = -12,  // a received chunk could not be written
    kEnginePathTooLong = -13,
};

// Returns the engine code of a write that failed with the system error number `systemError`:
// a full disk or an exhausted quota is the space error, anything else `otherwise` (a failed
// write unless the caller knows better). Pure; any thread.
int writeFailureCode(int systemError, int otherwise = kEngineWriteFailed);

// Returns the Chinese user message of an engine error code ("网络错误，请重试。" for every code
// without a message of its own; the install failure's text goes through QObject::tr). Pure;
// any thread.
QString engineErrorMessage(int code);

}  // namespace zu
