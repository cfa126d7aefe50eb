/*
 * Builds the messages, diffs and sessions that the chat view tests feed to an application state.
 * The entry builders fill in every constructor argument, so a test states only what it is about,
 * and their timestamps are constants, so equal arguments give equal times. A diff goes into a tool
 * entry, and a list of entries goes into a session whose returned id the test then uses for its
 * edits.
 */
#pragma once

// Transcript entries and states the chat view tests share.

#include "state/app_state.h"
#include "state/chat_message.h"

#include <QDateTime>
#include <QUuid>

namespace zelvio::test {

// The minute must stay within 0 to 59, or QTime is invalid.
inline QDateTime fixedTime(int minute = 0)
{
    return QDateTime(QDate(2026, 3, 14), QTime(9, minute));
}

inline ChatMessage userEntry(const QString& id, const QString& text, MessageStatus status = MessageStatus::Delivered)
{
    return ChatMessage(id, text, MessageType::user(), fixedTime(), true, std::nullopt, std::nullopt, status);
}

inline ChatMessage assistantEntry(const QString& id, const QString& text)
{
    return ChatMessage(id, text, MessageType::assistant(), fixedTime(1), true, std::nullopt, std::nullopt,
                       MessageStatus::Delivered);
}

inline ChatMessage lineEntry(const QString& id, const QString& text, MessageType type)
{
    return ChatMessage(id, text, type, fixedTime(2), true, std::nullopt, std::nullopt, MessageStatus::Delivered);
}

inline ChatMessage toolEntry(const QString& id, const QString& name, bool complete, bool success = true,
                             std::optional<AgentDiffData> diff = std::nullopt,
                             std::optional<ToolDetailData> detail = std::nullopt)
{
    return ChatMessage(id, name + QStringLiteral(": file.cpp"), MessageType::tool(name, success), fixedTime(3), complete,
                       std::move(diff), std::move(detail), MessageStatus::Delivered);
}

// An edit of `lineCount` lines: alternately context, deletion and addition.
inline AgentDiffData diffOf(int lineCount, const QString& path = QStringLiteral("src/app/main.cpp"))
{
    AgentDiffHunk hunk;
    hunk.oldStart = 10;
    hunk.newStart = 10;
    for (int i = 0; i < lineCount; ++i) {
        // The kind repeats every three lines: diffOf(3) gives one context, one deletion and one
        // addition, and diffOf(0) still gives one hunk, without lines.
        const auto type = i % 3 == 0 ? AgentDiffLine::LineType::Context
            : i % 3 == 1             ? AgentDiffLine::LineType::Deletion
                                     : AgentDiffLine::LineType::Addition;
        hunk.lines.append(AgentDiffLine { type, QStringLiteral("line %1").arg(i) });
    }
    return AgentDiffData { path, false, { hunk } };
}

inline QUuid addSession(AppState& state, const QList<ChatMessage>& messages = {})
{
    // A fresh id for each call keeps several sessions in one state apart.
    const QUuid id = QUuid::createUuid();
    SessionSnapshot snapshot(id);
    snapshot.messages = messages;
    state.upsertSession(snapshot);
    return id;
}

} // namespace zelvio::test
