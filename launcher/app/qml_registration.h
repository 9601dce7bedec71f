#pragma once
// What the launcher's QML sees of its C++ objects.
class QQmlEngine;

namespace zu {

// Registers the launcher's QML types and sets the context property "$clientConfig". Main
// thread, before the first component loads.
void registerQmlTypes(QQmlEngine* engine);

}  // namespace zu
