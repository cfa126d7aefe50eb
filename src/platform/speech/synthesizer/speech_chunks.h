#pragma once

#include <QString>
#include <QStringList>

namespace zelvio {

// Cuts a text into pieces that are rendered one after another, so that the first piece of a
// long reply sounds while the rest is rendered, and no other use of the engine waits for a
// whole reply. Cuts fall at sentence ends; a sentence longer than a piece may be is cut at a
// clause mark, else at a space. The first piece is the first sentence alone, so that speech
// starts as early as it can; later pieces gather whole sentences up to the limit. The pieces,
// joined with spaces, say the whole text; none is blank.
class SpeechChunks {
public:
    static constexpr qsizetype kMaxLength = 300; // characters: a few tens of ms of rendering

    static QStringList split(const QString& text, qsizetype maxLength = kMaxLength);
};

} // namespace zelvio
