#pragma once
// The launcher's analytics event ids, exposed to QML as the uncreatable type ZuDataEventId.
#include <QObject>

namespace zu {

class ZuDataEventId : public QObject {
    Q_OBJECT
public:
    // Declaration order is part of the QML-visible enumeration; it is not the numeric order.
    enum EventId {
        LAUNCHER_RUNNING_START = 501476,
        LAUNCHER_RUNNING_FINISH = 501475,
        REQUEST_VERSION_MANIFEST = 501474,
        REQUEST_PROJECT_MANIFEST = 501473,
        CLICK_START_DOWNLOAD = 501472,
        PROGRESS_DOWNLOAD_PERCENT = 501471,
        LAUNCHER_PROGRESS_DOWNLOAD_PERCENT = 502554,
        PROGRESS_UNZIP_START = 501470,
        PROGRESS_UNZIP_FINISH = 501469,
        UPDATE_RESULT = 501468,
        CLICK_START_GAME = 501467,
        RESULT_START_GAME = 501466,
        CLICK_REPAIR_GAME = 502546,
        FILE_DIFF_START = 502547,
        FILE_DIFF_END = 502548,
        START_DOWNLOAD_FILE = 502549,
        DOWNLOAD_FILE_RESULT = 502550,
        LAUNCHER_UPDATE_PAGE_SHOW = 502551,
        LAUNCHER_UPDATE_CLICK = 502552,
        DOWNLOAD_LAUNCHER_START = 502553,
        DOWNLOAD_LAUNCHER_RESULT = 502555,
        EXIT_CONFIRM_PAGE_SHOW = 502558,
        EXIT_CONFIRM_PAGE_SELECT = 502559,
        GAME_DOWNLOAD_STATE = 502556,
        LAUNCHER_DOWNLOAD_STATE = 502557,
    };
    Q_ENUM(EventId)

    // Registers the type as module "zu.datatrack.DataEventId" 1.0, name "ZuDataEventId",
    // uncreatable with the reason "Event Id Defines.". Returns the QML type id. GUI thread, before
    // QML that uses it is loaded.
    static int registerQmlType();

    ZuDataEventId() = delete;
};

}  // namespace zu
