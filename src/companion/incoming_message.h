#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <QVariantMap>
#include <optional>

namespace zelvio {

// What one received WebSocket message turned out to be.
struct IncomingMessage {
    enum class Outcome {
        Message,       // `message` holds the map
        NotUtf8,       // text that is not valid UTF-8: dropped silently
        PlainText,     // valid text that is not a JSON object: dropped
        BadMessagePack,// bytes that are not one MessagePack map: dropped
        TooDeep,       // nesting beyond the limit
    };

    Outcome outcome = Outcome::Message;
    QVariantMap message;
    // For text messages: the text itself (shown as the last received message).
    std::optional<QString> text;
};

// Deepest nesting of arrays and maps accepted from a phone, in either format.
inline constexpr int maxIncomingNesting = 32;

// Classifies and decodes one message: binary frames and anything that starts with a
// MessagePack map header are MessagePack, the rest is UTF-8 JSON text.
IncomingMessage decodeIncomingMessage(const QByteArray& bytes, bool isBinary);

// The nesting depth of a JSON text, counting brackets outside strings; stops counting
// beyond `limit`.
int jsonNestingDepth(const QByteArray& text, int limit);

// Field readers of the phone's requests: a wrong kind counts as absent.
std::optional<QString> readText(const QVariantMap& message, const QString& key);
std::optional<bool> readBool(const QVariantMap& message, const QString& key);
// An integer within the signed 64-bit range; floats and other kinds are absent.
std::optional<qint64> readWholeNumber(const QVariantMap& message, const QString& key);
// A text that parses as a hyphenated UUID in either letter case.
std::optional<QUuid> readSessionId(const QVariantMap& message, const QString& key);

} // namespace zelvio
