#pragma once

#include <QString>

#include <functional>

class QObject;

namespace zelvio {

class SharedAudioCapture;

// Whether the microphone can be used. There is no permission to ask for on this platform:
// "authorised" means the default input device opens, "denied" that it does not.
enum class MicrophoneStatus { NotDetermined, Authorized, Denied };

struct MicrophoneCheck {
    MicrophoneStatus status = MicrophoneStatus::NotDetermined;
    QString reason; // why the device did not open (empty otherwise)
    // Denied because the machine has no input device at all (not a device that refused).
    bool hasNoDevice = false;
};

// Opens the default input device once and closes it again; a capture that runs already counts
// as authorised and is left alone. `done` runs on the main thread, never after `context` is gone.
void probeMicrophone(SharedAudioCapture* capture, QObject* context, std::function<void(const MicrophoneCheck&)> done);

} // namespace zelvio
