#pragma once

// Helpers shared by the session layer's tests: a scheduler whose time the test advances, a
// scripted agent provider, and a terminal provider that is the real one with its calls
// recorded.

#include "core/protocols/agent_provider.h"
#include "sessions/session_scheduler.h"
#include "sessions/terminal/embedded_terminal_provider.h"

#include <QPointer>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace zelvio::test {

// Delayed work waits until the test moves time past it; work is run in due order.
class ManualScheduler {
public:
    ScheduleFunction function()
    {
        return [this](std::chrono::milliseconds delay, QObject* context, std::function<void()> work) {
            m_requests.push_back(delay);
            m_pending.push_back({ m_now + delay, m_sequence++, QPointer<QObject>(context), context != nullptr, std::move(work) });
        };
    }

    std::chrono::milliseconds now() const { return m_now; }
    // Every delay asked for so far, in the order asked.
    const std::vector<std::chrono::milliseconds>& requestedAt() const { return m_requests; }

    void advance(std::chrono::milliseconds by)
    {
        const auto until = m_now + by;
        for (;;) {
            auto next = std::min_element(m_pending.begin(), m_pending.end(), [](const Entry& a, const Entry& b) {
                return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
            });
            if (next == m_pending.end() || next->due > until)
                break;
            Entry entry = std::move(*next);
            m_pending.erase(next);
            m_now = entry.due;
            if (!entry.hadContext || entry.context)
                entry.work();
        }
        m_now = until;
    }

    size_t pendingCount() const { return m_pending.size(); }

private:
    struct Entry {
        std::chrono::milliseconds due;
        quint64 sequence;
        QPointer<QObject> context;
        bool hadContext;
        std::function<void()> work;
    };
    std::chrono::milliseconds m_now { 0 };
    quint64 m_sequence = 0;
    std::vector<Entry> m_pending;
    std::vector<std::chrono::milliseconds> m_requests;
};

// An agent provider whose answers the test sets and whose calls it reads back.
class FakeAgentProvider : public TerminalAgentProvider {
public:
    FakeAgentProvider(AgentProviderType type, bool directMessaging) : m_type(type), m_directMessaging(directMessaging) { }

    AgentProviderType providerType() const override { return m_type; }
    bool isReady() const override { return ready; }
    bool supportsDirectMessaging() const override { return m_directMessaging; }
    void start() override { ++startCount; }
    void stop() override
    {
        ++stopCount;
        finishEventStream();
    }
    void sendMessage(const QString& text, const QString& sessionId, bool isVoice, SendCompletion completion) override
    {
        sent.append(text);
        sentSessionIds.append(sessionId);
        const auto result = sendError ? Result<Ok, AgentError>(Failure(*sendError)) : Result<Ok, AgentError>(Ok {});
        QMetaObject::invokeMethod(QCoreApplication::instance(), [completion, result] { completion(result); },
                                  Qt::QueuedConnection);
    }

    bool startNewConversation() override
    {
        ++newConversations;
        return startsConversations;
    }

    void report(const AppEvent& event) { reportEvent(event); }

    bool ready = true;
    // Whether the agent has a way of its own to start an empty conversation.
    bool startsConversations = false;
    int newConversations = 0;
    std::optional<AgentError> sendError;
    int startCount = 0;
    int stopCount = 0;
    QStringList sent;
    QStringList sentSessionIds;

private:
    AgentProviderType m_type;
    bool m_directMessaging;
};

// The real built-in terminal, with the order of the calls that matter to a stop recorded.
class RecordingTerminalProvider : public EmbeddedTerminalProvider {
public:
    explicit RecordingTerminalProvider(std::shared_ptr<QStringList> log) : m_log(std::move(log)) { }

    void sendInterrupt() override
    {
        m_log->append(QStringLiteral("interrupt"));
        EmbeddedTerminalProvider::sendInterrupt();
    }
    void stop() override
    {
        m_log->append(QStringLiteral("stop"));
        EmbeddedTerminalProvider::stop();
    }
    void sendInput(const QString& text) override
    {
        m_log->append(QStringLiteral("input:") + text);
        EmbeddedTerminalProvider::sendInput(text);
    }

private:
    std::shared_ptr<QStringList> m_log;
};

} // namespace zelvio::test
