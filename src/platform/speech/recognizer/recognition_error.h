#pragma once

#include <QString>

namespace zelvio {

// Why a recogniser could not give a text. `message` is English, for logs and for the
// error texts that the voice services show.
struct RecognitionError {
    enum class Kind {
        EngineUnavailable, // no model for the locale, or the engine failed to load
        NotLoaded,         // used before load() finished
        DecodingFailed,    // the engine refused the audio
        Cancelled,         // the recogniser went away before the answer was ready
    };

    Kind kind;
    QString message;
};

} // namespace zelvio
