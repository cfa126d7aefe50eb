#include "core/message_source.h"

namespace zelvio {

namespace {

// The texts are the companion protocol's own: the desktop application is "macos" on every
// platform, because the phone keys on that word.
constexpr detail::EnumTextTable<MessageSource, 2> sourceTexts {{
    { MessageSource::Ios, "ios" },
    { MessageSource::Desktop, "macos" },
}};

constexpr detail::EnumTextTable<MessageAckStatus, 2> ackTexts {{
    { MessageAckStatus::Received, "received" },
    { MessageAckStatus::Processing, "processing" },
}};

} // namespace

QString toString(MessageSource source)
{
    return detail::enumText(sourceTexts, source);
}

QString toString(MessageAckStatus status)
{
    return detail::enumText(ackTexts, status);
}

template<>
std::optional<MessageSource> fromString<MessageSource>(QStringView text)
{
    return detail::enumFromText(sourceTexts, text);
}

template<>
std::optional<MessageAckStatus> fromString<MessageAckStatus>(QStringView text)
{
    return detail::enumFromText(ackTexts, text);
}

} // namespace zelvio
