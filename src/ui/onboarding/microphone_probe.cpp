/*
 * Finds out whether the microphone opens by starting a capture and stopping it again. Callers with
 * the same backend share one list: the first starts the device, later ones only add themselves,
 * and one continuation answers them together. The list has no lock, so probes must be made on the
 * thread the backend lives in, where the continuation runs.
 */
#include "ui/onboarding/microphone_probe.h"

#include "l10n/l10n.h"
#include "platform/audio/audio_backend.h"
#include "voice/input/shared_audio_capture.h"

#include <QFuture>
#include <QPointer>

#include <map>
#include <vector>

namespace zelvio {

namespace {

struct Waiter {
    QPointer<QObject> context;
    // Tells a caller that gave no context, and is answered anyway, from one whose context has
    // since been destroyed: the QPointer is null in both cases.
    bool hasContext = false;
    std::function<void(const MicrophoneCheck&)> done;
};

// The probes under way, by device. A second probe of the same device joins the first: two
// would close each other's capture.
std::map<audio::AudioBackend*, std::vector<Waiter>>& probesUnderWay()
{
    static std::map<audio::AudioBackend*, std::vector<Waiter>> probes;
    return probes;
}

} // namespace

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
    auto& probes = probesUnderWay();
    // Read before the push_back, because probes[...] creates the entry and would make the first
    // caller look like a later one.
    const bool underWay = probes.count(backend.get()) > 0;
    probes[backend.get()].push_back({ context, context != nullptr, std::move(done) });
    if (underWay)
        return;

    QPointer<SharedAudioCapture> guard(capture);
    backend->startCapture(1024, [](const audio::AudioBuffer&) { })
        .then(backend.get(), [backend, guard](const Result<audio::CaptureStarted, audio::AudioError>& started) {
            // A capture the voice services started meanwhile owns the device now: leave it running.
            if (!guard || !guard->isRecording())
                backend->stopCapture();
            MicrophoneCheck check { MicrophoneStatus::Authorized, {} };
            if (!started) {
                const bool hasNoDevice = started.error().kind == audio::AudioError::Kind::NoMicrophone;
                check = { MicrophoneStatus::Denied,
                          hasNoDevice ? L10n::lookup(QStringLiteral("no_microphone_found")) : started.error().message,
                          hasNoDevice };
            }
            auto& probes = probesUnderWay();
            // Taken out of the map before anyone is called, so a callback that probes again starts
            // afresh and does not grow the list being walked.
            const auto waiters = std::move(probes[backend.get()]);
            probes.erase(backend.get());
            for (const Waiter& waiter : waiters) {
                if (!waiter.hasContext || waiter.context)
                    waiter.done(check);
            }
        });
}

} // namespace zelvio
