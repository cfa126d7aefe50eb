#pragma once

#include "core/protocols/asr_service_protocol.h"

#include <QMetaObject>
#include <functional>

class QObject;

namespace zelvio {

// The voice services as one facade: listening, the microphone level, the speech-detected
// flag and the permission-answer listening mode. Implemented by a QObject on the main thread.
class VoiceManagerProtocol : public ASRServiceProtocol {
public:
    virtual float audioLevel() const = 0;
    // Calls `onLevel` with every level the capture stores (far more often than a meter
    // draws), until `context` is destroyed or the connection is disconnected.
    virtual QMetaObject::Connection subscribeAudioLevel(QObject* context, std::function<void(float)> onLevel) = 0;
    virtual bool isSpeechDetected() const = 0;
    // Calls `onChange` on the main thread each time the capture stores the flag (repeated
    // values included).
    virtual QMetaObject::Connection subscribeIsSpeechDetected(QObject* context, std::function<void(bool)> onChange) = 0;
    virtual void stopAll(bool unloadModels) = 0;
    virtual void startWaitingPermission() = 0;
    virtual void stopWaitingPermission() = 0;
};

} // namespace zelvio
