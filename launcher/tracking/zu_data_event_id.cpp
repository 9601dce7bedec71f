/*
 * Registers the event ids with QML so their values can be read while any attempt to create the
 * type fails with the given reason.
 */
#include "launcher/tracking/zu_data_event_id.h"

#include <QtQml/qqml.h>

namespace zu {

int ZuDataEventId::registerQmlType() {
    return qmlRegisterUncreatableType<ZuDataEventId>("zu.datatrack.DataEventId", 1, 0, "ZuDataEventId",
                                                     QStringLiteral("Event Id Defines."));
}

}  // namespace zu
