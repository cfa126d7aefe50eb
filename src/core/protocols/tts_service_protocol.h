#pragma once

#include <QMetaObject>
#include <QString>
#include <functional>

class QObject;

namespace zelvio {

// Speech output as the dispatcher and the voice-conversation adapter reach it.
// Implemented by a QObject on the main thread (held through WeakService).
class TTSServiceProtocol {
public:
    virtual ~TTSServiceProtocol() = default;

    virtual bool isSpeaking() const = 0;
    // Calls `onChange` with the speaking flag every time the service stores one (repeated
    // values included), on the main thread, until `context` is destroyed or the returned
    // connection is disconnected.
    virtual QMetaObject::Connection subscribeIsSpeaking(QObject* context, std::function<void(bool)> onChange) = 0;
    virtual void speak(const QString& text) = 0;
    // Stops at once: the current text and every queued one.
    virtual void stop() = 0;
};

} // namespace zelvio
