#pragma once

#include "core/enum_text.h"

namespace zelvio {

// The device a user message was entered on.
enum class MessageSource { Ios, Desktop };

// How far a user message has got.
enum class MessageAckStatus { Received, Processing };

QString toString(MessageSource source);
QString toString(MessageAckStatus status);
template<>
std::optional<MessageSource> fromString<MessageSource>(QStringView text);
template<>
std::optional<MessageAckStatus> fromString<MessageAckStatus>(QStringView text);

} // namespace zelvio
