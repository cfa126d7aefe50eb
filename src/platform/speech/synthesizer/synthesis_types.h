#pragma once

#include <QString>
#include <vector>

namespace zelvio {

// One installed voice of the synthesiser.
struct SynthesisVoice {
    QString identifier; // the engine's own identifier, such as "gmw/en-US"
    QString name;       // display name, such as "English_(America)"
    QString language;   // the voice's main language tag as the engine writes it, such as "en-us"
};

struct SynthesisRequest {
    QString text;  // plain UTF-8 text, spoken as written
    QString voice; // a voice identifier, or a language tag ("es", "en-gb"); empty: English
    double speed = 1.0; // 1.0 is the engine's normal rate
};

// Mono samples in [-1, 1].
struct SynthesizedAudio {
    std::vector<float> samples;
    int sampleRate = 0;
};

struct SynthesisError {
    enum class Kind {
        EngineUnavailable,
        Cancelled,
        NoAudio,
        EngineFailure,
    };

    Kind kind;
    QString message; // English, for logs and for the speech service's error texts
};

} // namespace zelvio
