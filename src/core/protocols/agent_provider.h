#pragma once

#include "core/agent_error.h"
#include "core/agent_provider_type.h"
#include "core/app_event.h"
#include "core/result.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace zelvio {

// The consuming end of a provider's reports: one handler per event, in the order the
// provider reported them, then the end once the provider has stopped and every buffered
// event has been delivered.
struct AgentEventStreamHandlers {
    std::function<void(const AppEvent&)> onEvent;
    std::function<void()> onFinished;
};

// The buffer between a provider and its single consumer. Delivery is always posted to the
// event loop, never made from inside the provider's own call: a consumer that reacts to an
// event by stopping (or dropping) the provider must not pull it out from under itself.
// The buffer is unbounded, so a provider never waits for its consumer; a large backlog is
// delivered a slice per turn of the event loop, so the window still paints and answers while
// a flood of events goes through.
class AgentEventStream {
public:
    static constexpr int maxEventsPerTurn = 32;

    // Opens the stream for one consumer. Returns false (and keeps the first consumer) when
    // it was already opened.
    bool open(AgentEventStreamHandlers handlers)
    {
        if (m_state)
            return false;
        m_state = std::make_shared<State>();
        m_state->handlers = std::move(handlers);
        return true;
    }

    bool isOpen() const { return m_state != nullptr; }
    bool isFinished() const { return m_state && m_state->finished; }

    // Events reported before the stream was opened, or after it finished, are dropped.
    void yield(AppEvent event)
    {
        if (!m_state || m_state->finished)
            return;
        m_state->pending.push_back(std::move(event));
        scheduleDelivery();
    }

    // The consumer still receives what was buffered, then its onFinished, once.
    void finish()
    {
        if (!m_state || m_state->finished)
            return;
        m_state->finished = true;
        scheduleDelivery();
    }

private:
    struct State {
        AgentEventStreamHandlers handlers;
        std::deque<AppEvent> pending;
        bool finished = false;
        bool deliveryScheduled = false;
        bool endDelivered = false;
    };

    void scheduleDelivery() { post(m_state); }

    static void post(const std::shared_ptr<State>& state)
    {
        if (state->deliveryScheduled || !QCoreApplication::instance())
            return;
        state->deliveryScheduled = true;
        // The state is shared with the posted call so the consumer gets its buffered events
        // even when the provider is destroyed right after stopping.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [state] { deliver(state); }, Qt::QueuedConnection);
    }

    static void deliver(const std::shared_ptr<State>& state)
    {
        state->deliveryScheduled = false;
        for (int delivered = 0; !state->pending.empty(); ++delivered) {
            if (delivered == maxEventsPerTurn) {
                post(state);
                return;
            }
            AppEvent next = std::move(state->pending.front());
            state->pending.pop_front();
            if (state->handlers.onEvent)
                state->handlers.onEvent(next);
        }
        if (!state->finished || state->endDelivered)
            return;
        state->endDelivered = true;
        if (state->handlers.onFinished)
            state->handlers.onFinished();
    }

    std::shared_ptr<State> m_state;
};

// The object that talks to one kind of coding agent for one session and turns what the
// agent reports into application events. Held and compared by identity, never copied.
// Every operation runs on the main thread.
//
// Calling order: creation; openEventStream(); start() (or the provider's own connection
// step); any number of isReady() and sendMessage() calls; stop() once. A provider is never
// restarted after stop().
class AgentProvider {
public:
    using SendCompletion = std::function<void(Result<Ok, AgentError>)>;

    AgentProvider() = default;
    AgentProvider(const AgentProvider&) = delete;
    AgentProvider& operator=(const AgentProvider&) = delete;
    virtual ~AgentProvider() = default;

    virtual AgentProviderType providerType() const = 0;

    // Whether the provider can take a prompt now.
    virtual bool isReady() const = 0;

    // Begins the provider's work. A provider brought up through its own connection step
    // keeps this empty default.
    virtual void start() { }

    // Ends the provider's work and finishes its event stream: the consumer receives what
    // was reported before, then the end. Calling it again does nothing.
    virtual void stop() = 0;

    // Delivers one prompt for the session with the given identifier (its upper-case UUID
    // text), spoken or typed. The completion runs once, on the main thread, never before
    // sendMessage returns; it fails with code "SESSION_NOT_FOUND" for another session's
    // identifier and "PROVIDER_NOT_READY" when the provider cannot send yet.
    virtual void sendMessage(const QString& text, const QString& sessionId, bool isVoice,
                             SendCompletion completion) = 0;

    // Answers the permission request the agent waits on through the agent's own interface;
    // `requestId` is the identity the provider gave the request (its tool-use id, else its
    // own request id), none for whichever request waits. False when this provider has no
    // such way: the answer is then given in the agent's terminal.
    virtual bool answerPermission(bool granted, bool always, const std::optional<QString>& requestId)
    {
        return false;
    }

    // Leaves the current conversation and starts an empty one in the same agent. False when
    // this provider has no such way: the agent's own "/clear" command does it then.
    virtual bool startNewConversation() { return false; }

    // Connects the single consumer of the provider's reports. Events reported before this
    // call are lost, so open the stream before starting the provider. A second call keeps
    // the first consumer and returns false.
    bool openEventStream(AgentEventStreamHandlers handlers) { return m_eventStream.open(std::move(handlers)); }
    bool isEventStreamOpen() const { return m_eventStream.isOpen(); }

    // Set by the session manager; a provider calls only those that apply to its agent.
    // Whether the prompt just sent was spoken.
    std::function<void(bool)> onSetLastMessageFromVoice;
    // The identifier of the application's own pending prompt with this text, if any.
    std::function<std::optional<QString>(const QString&)> onGetPendingMessageId;
    // Whether the session waits for a permission answer.
    std::function<bool()> onIsWaitingPermission;
    // One assistant message's token usage: input, output, cache-read, 5-minute and 1-hour
    // cache-write counts, and the model when the agent named it.
    std::function<void(qint64, qint64, qint64, qint64, qint64, const std::optional<QString>&)> onUsageUpdate;
    // The agent's own session identifier, once the provider has one.
    std::function<void(const QString&)> onProviderSessionIdUpdated;

protected:
    void reportEvent(AppEvent event) { m_eventStream.yield(std::move(event)); }
    void finishEventStream() { m_eventStream.finish(); }
    bool isEventStreamFinished() const { return m_eventStream.isFinished(); }

private:
    AgentEventStream m_eventStream;
};

// A provider of an agent that runs in the session's terminal.
class TerminalAgentProvider : public AgentProvider {
public:
    // True when sendMessage itself delivers the prompt to the agent; false when the prompt
    // must be typed into the agent's terminal.
    virtual bool supportsDirectMessaging() const = 0;
};

} // namespace zelvio
