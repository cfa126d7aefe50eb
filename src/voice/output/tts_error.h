#pragma once

#include <QString>

namespace zelvio {

// Why a text could not be spoken.
struct TTSError {
    enum class Kind {
        SynthesisError, // the message says what went wrong
        NotAvailable,
    };
    Kind kind = Kind::SynthesisError;
    QString message;

    static TTSError synthesisError(const QString& message) { return { Kind::SynthesisError, message }; }
    static TTSError notAvailable() { return { Kind::NotAvailable, QString() }; }

    // "Synthesis error: <message>" or "TTS provider not available".
    QString localizedDescription() const
    {
        if (kind == Kind::NotAvailable)
            return QStringLiteral("TTS provider not available");
        return QStringLiteral("Synthesis error: ") + message;
    }

    bool operator==(const TTSError&) const = default;
};

} // namespace zelvio
