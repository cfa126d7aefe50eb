#include "ui/onboarding/microphone_probe.h"

#include "platform/audio/audio_backend.h"
#include "voice/input/shared_audio_capture.h"

#include <QFuture>
#include <QPointer>

namespace zelvio {

void probeMicrophone(SharedAudioCapture* capture, QObject* context, std::function<void(const MicrophoneCheck&)> done)
{
    if (!capture) {
        done({ MicrophoneStatus::Denied, QStringLiteral("No audio capture is available.") });
        return;
    }
    if (capture->isRecording()) {
        done({ MicrophoneStatus::Authorized, {} });
        return;
    }
    std::shared_ptr<audio::AudioBackend> backend = capture->sharedAudioBackend();
    QPointer<SharedAudioCapture> guard(capture);
    backend->startCapture(1024, [](const audio::AudioBuffer&) { })
        .then(context, [backend, guard, done = std::move(done)](const Result<audio::CaptureStarted, audio::AudioError>& started) {
            // A capture the voice services started meanwhile owns the device now: leave it running.
            if (!guard || !guard->isRecording())
                backend->stopCapture();
            if (started)
                done({ MicrophoneStatus::Authorized, {} });
            else
                done({ MicrophoneStatus::Denied, started.error().message });
        });
}

} // namespace zelvio
