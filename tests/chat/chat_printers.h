/*
 * GoogleTest finds these printers through the namespace of the printed type, so the QString
 * overload has to stay global and the ChatMessage one in zelvio.
 */
#pragma once

// Readable failure messages for the texts and transcript entries the chat tests compare.

#include "state/chat_message.h"

#include <QString>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace zelvio {

// Diff and detail print only as present or absent; a missing tool name looks the same as an empty
// one.
inline void PrintTo(const ChatMessage& message, std::ostream* out)
{
    *out << "{id=" << message.id.toStdString() << " text=\"" << message.text.toStdString() << "\" kind="
         << int(message.type.kind()) << " tool=" << message.type.toolName().value_or(QString()).toStdString()
         << " ok=" << message.type.toolSucceeded() << " complete=" << message.isComplete
         << " status=" << toString(message.status).toStdString() << " diff=" << message.diffData.has_value()
         << " detail=" << message.toolDetailData.has_value() << '}';
}

} // namespace zelvio
