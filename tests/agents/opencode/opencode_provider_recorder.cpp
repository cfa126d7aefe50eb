/*
 * Turns what a provider reports into short text lines that tests compare as string lists. The
 * recorder's callbacks append each delivered event to one list, and text is made from that list
 * only when lines are asked for. Reading runs the Qt event loop first, so deliveries still posted
 * reach the list before it is described. A separate helper builds agent events from JSON, for
 * feeding a provider directly.
 */
#include "opencode_provider_recorder.h"

#include "agents/opencode/opencode_provider.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace zelvio::test {

QString describe(const AppEvent& e)
{
    // An event without a session id is marked, so "-:error:m" differs from the same error tied to
    // a session; the id's value itself is not shown.
    const QString session = e.sessionId ? QStringLiteral("") : QStringLiteral("-:");
    return session + std::visit(
        [](const auto& p) -> QString {
            using T = std::decay_t<decltype(p)>;
            // Absent optional fields print as "-", which keeps the positions between colons
            // stable. A type with no branch still yields "other", so every event gives exactly one
            // line.
            if constexpr (std::is_same_v<T, event::AgentSessionStarted>)
                return "sessionStarted:" + p.info.agentSessionId + ":" + p.info.source.value_or("-");
            else if constexpr (std::is_same_v<T, event::AgentSessionEnded>)
                return "sessionEnded:" + p.reason.value_or("-");
            else if constexpr (std::is_same_v<T, event::ProcessingStarted>)
                return QStringLiteral("processingStarted");
            else if constexpr (std::is_same_v<T, event::ProcessingFinished>)
                return QStringLiteral("processingFinished");
            else if constexpr (std::is_same_v<T, event::CompactingFinished>)
                return QStringLiteral("compactingFinished");
            else if constexpr (std::is_same_v<T, event::SubagentStarted>)
                return "subagentStarted:" + p.subagent.id + ":" + p.subagent.type;
            else if constexpr (std::is_same_v<T, event::SubagentFinished>)
                return "subagentFinished:" + p.subagentId;
            else if constexpr (std::is_same_v<T, event::PermissionRequested>)
                return "permission:" + p.permission.tool + ":" + p.permission.message + ":"
                    + p.permission.toolUseId.value_or("-") + ":" + (p.permission.allowAlways ? "always" : "once");
            else if constexpr (std::is_same_v<T, event::PermissionResponded>)
                return QStringLiteral("permissionResponded:") + (p.granted ? "granted" : "denied") + ":" + (p.always ? "always" : "once");
            else if constexpr (std::is_same_v<T, event::SessionHistory>)
                return "history:" + QString::number(p.entries.size());
            else if constexpr (std::is_same_v<T, event::Error>)
                return "error:" + p.message;
            else if constexpr (std::is_same_v<T, event::AgentResponse>)
                return "response:" + p.text + (p.beforeToolUseId ? " above " + *p.beforeToolUseId : QString());
            else if constexpr (std::is_same_v<T, event::UserMessage>)
                return "userMessage:" + p.text + ":" + toString(p.source) + ":" + (p.isVoice ? "voice" : "typed");
            else if constexpr (std::is_same_v<T, event::UserMessageAck>)
                return "ack:" + toString(p.status);
            else if constexpr (std::is_same_v<T, event::ToolStarted>)
                return "toolStarted:" + p.tool.name + ":" + p.tool.toolUseId.value_or("-") + ":" + p.tool.input.value_or("-");
            else if constexpr (std::is_same_v<T, event::ToolFinished>)
                return "toolFinished:" + p.tool.name + ":" + p.tool.toolUseId.value_or("-") + ":"
                    + (p.success ? "ok" : "failed") + (p.tool.diffData ? ":diff" : "");
            else
                return QStringLiteral("other");
        },
        e.type);
}

OpenCodeSSEEvent agentEvent(const char* type, const QByteArray& properties)
{
    // The properties are spliced in unescaped, so they must already be valid JSON; "{}" with type
    // "a" gives {"type":"a","properties":{}}.
    const QByteArray json = "{\"type\":\"" + QByteArray(type) + "\",\"properties\":" + properties + "}";
    auto decoded = OpenCodeSSEEvent::fromJson(json);
    // EXPECT does not stop the function, so a failed decode is recorded and a default event
    // returned.
    EXPECT_TRUE(decoded.ok()) << json.constData();
    return decoded.ok() ? decoded.value() : OpenCodeSSEEvent {};
}

ProviderRecorder::ProviderRecorder(OpenCodeProvider& provider)
{
    // Both callbacks hold this recorder's address.
    provider.openEventStream({ [this](const AppEvent& event) { events.append(event); }, [this] { finished = true; } });
}

ProviderRecorder::~ProviderRecorder()
{
    // Runs while the members still exist, so late callbacks have a list to append to.
    drain();
}

void ProviderRecorder::drain() const
{
    QCoreApplication::processEvents();
    // A second pass lets through work that was queued during the first.
    QCoreApplication::processEvents();
}

QStringList ProviderRecorder::lines() const
{
    drain();
    QStringList result;
    for (const AppEvent& event : events)
        result << describe(event);
    return result;
}

QStringList ProviderRecorder::takeNew()
{
    const QStringList all = lines();
    // Works by position, one line per event: with 12 lines and 1 taken, it returns the last 11 and
    // the mark becomes 12. Removing entries from the public list would leave the mark too high and
    // hide new ones.
    const QStringList fresh = all.mid(m_taken);
    m_taken = all.size();
    return fresh;
}

} // namespace zelvio::test
