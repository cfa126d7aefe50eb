#pragma once

#include "core/result.h"
#include "voice/output/tts_error.h"
#include "voice/output/tts_voice.h"

#include <QList>
#include <QString>

#include <functional>
#include <vector>

class QObject;

namespace zelvio {

// Rendered speech: mono float samples at the synthesiser's rate.
struct SpeechAudio {
    std::vector<float> samples;
    double sampleRate = 0;
};

// A speech synthesis engine as the speech output service uses it: it renders a text into
// memory and lists its voices; it plays nothing.
class TTSProvider {
public:
    using SynthesisCallback = std::function<void(Result<SpeechAudio, TTSError>)>;
    using RenderId = quint64;

    virtual ~TTSProvider() = default;

    virtual QString id() const = 0;
    virtual QString displayName() const = 0;
    virtual bool isAvailable() const = 0;
    // Empty until the voices have been loaded.
    virtual QList<TTSVoice> availableVoices() const = 0;

    // Renders `text` with a voice identifier at `speed` (1.0 is the normal rate). Every
    // request gets exactly one answer, on the main thread, while `context` exists; requests
    // are served one after another, never at the same time.
    virtual RenderId synthesize(const QString& text, const QString& voice, float speed, QObject* context,
                                SynthesisCallback done) = 0;
    // The request ends at once with an error instead of its audio.
    virtual void cancel(RenderId id) = 0;
};

} // namespace zelvio
