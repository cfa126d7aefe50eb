/*
 * Sets the ground for dispatcher tests: one session is stored and selected first, then the
 * dispatcher is built and wired to the fakes, the chat handler and a set of callbacks. Callbacks,
 * adapters and the published-event signal write to the same log, so a test can compare their order
 * directly. Small helpers read the state back as plain lists that are easy to compare.
 */
#pragma once

#include "chat/chat_event_handler.h"
#include "dispatch/action_dispatcher.h"
#include "dispatch_fakes.h"
#include "state/app_state.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

// GoogleTest finds this by argument-dependent lookup, which for QString means the global
// namespace; moved into zelvio::test it would not be picked up when a failure is printed.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace zelvio::test {

// A dispatcher on a real application state and a real chat handler, with recording
// adapters and services; one session, active.
class DispatcherFixture : public testing::Test {
protected:
    DispatcherFixture()
    {
        state.upsertSession(SessionSnapshot(session));
        state.setActiveSessionId(session);
        makeDispatcher();
    }

    void makeDispatcher()
    {
        ActionDispatcher::AdapterFactory adapters;
        adapters.makeVoiceAdapter = [this](AppState&) {
            auto adapter = std::make_unique<RecordingVoiceAdapter>(log);
            // The raw pointer is saved before ownership leaves through the return value, so tests
            // can reach the adapter. It dangles once the owner destroys the adapter.
            voice = adapter.get();
            return adapter;
        };
        adapters.makeSessionAdapter = [this](AppState&) {
            auto adapter = std::make_unique<RecordingSessionAdapter>(log);
            sessionFsm = adapter.get();
            return adapter;
        };
        // A second call builds the new dispatcher before the assignment destroys the old one, so
        // for a moment both exist on the same state.
        dispatcher = std::make_unique<ActionDispatcher>(state, adapters);
        dispatcher->setChatEventHandler(&chat);
        dispatcher->setRemoteSync(&sync);
        dispatcher->setTtsService(&tts);
        dispatcher->onSendPrompt = [this](const QUuid&, const QString& text, bool isVoice) {
            log.add(QStringLiteral("sendPrompt:%1:%2").arg(text).arg(isVoice));
        };
        dispatcher->onRespondPermission = [this](const QUuid&, bool granted, bool always) {
            log.add(QStringLiteral("respond:%1:%2").arg(granted).arg(always));
        };
        dispatcher->onCancelExecution = [this](const QUuid&) { log.add(QStringLiteral("cancel")); };
        dispatcher->onAnswerAskUserQuestion = [this](const QUuid&, qint64 option, bool isFirst) {
            log.add(QStringLiteral("answer:%1:%2").arg(option).arg(isFirst));
        };
        dispatcher->onAssociateAgentSession = [this](const QUuid&, const QString& agentSessionId) {
            log.add(QStringLiteral("associate:") + agentSessionId);
        };
        dispatcher->onDeleteSession = [this](const QUuid& id) {
            // Records what is left at the moment of the callback: whether a session is still
            // selected and whether the deleted one still has a snapshot.
            log.add(QStringLiteral("delete:active=%1:snapshot=%2")
                        .arg(state.activeSessionId().has_value())
                        .arg(state.sessions().contains(id)));
        };
        // With the dispatcher as context the connection ends with it. In the same thread the
        // lambda runs during the emit, so the entry marks the real moment of publishing.
        QObject::connect(dispatcher.get(), &ActionDispatcher::eventPublished, dispatcher.get(),
                         [this](const AppEvent& event) { log.add(QStringLiteral("publish:") + eventName(event)); });
    }

    // Runs the work the dispatcher queued for the next main-loop turn.
    static void runDeferred() { QCoreApplication::sendPostedEvents(); }

    SessionSnapshot snapshot(const QUuid& id) const { return state.sessions().value(id); }
    SessionSnapshot snapshot() const { return snapshot(session); }
    QStringList transcriptIds() const
    {
        QStringList ids;
        for (const ChatMessage& message : state.messages(session))
            ids.append(message.id);
        return ids;
    }
    static PermissionInfo permission(const QString& tool, const QString& toolUseId)
    {
        PermissionInfo info;
        info.tool = tool;
        info.toolUseId = toolUseId;
        info.message = QStringLiteral("Allow %1?").arg(tool);
        return info;
    }
    QStringList queuedTools() const
    {
        QStringList tools;
        for (const PermissionInfo& info : snapshot().queuedPermissions)
            tools.append(info.tool);
        return tools;
    }

    AppState state;
    CallLog log;
    ChatEventHandler chat { &state };
    FakeRemoteSync sync { log };
    FakeTts tts { log };
    QUuid session = QUuid::createUuid();
    RecordingVoiceAdapter* voice = nullptr;
    RecordingSessionAdapter* sessionFsm = nullptr;
    // Declared last, so it is destroyed first, while the state, log, chat handler and services it
    // was given still exist.
    std::unique_ptr<ActionDispatcher> dispatcher;
};

} // namespace zelvio::test
