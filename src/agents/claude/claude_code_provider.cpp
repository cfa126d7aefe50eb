#include "agents/claude/claude_code_provider.h"

#include "agents/claude/claude_hook_payload.h"
#include "agents/claude/claude_pasted_text.h"
#include "agents/claude/claude_session_filter.h"
#include "agents/claude/claude_transcript_history.h"
#include "agents/claude/transcript_line_parser.h"
#include "agents/hooks/agent_hook_server.h"
#include "agents/hooks/claude_event.h"
#include "core/log_categories.h"
#include "core/main_thread.h"
#include "core/tool_detail_data.h"
#include "core/uuid_text.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace zelvio {

namespace {

const QStringList& loggedHookNames()
{
    static const QStringList names { QStringLiteral("SessionStart"), QStringLiteral("SessionEnd"),
                                     QStringLiteral("PreToolUse"),   QStringLiteral("PostToolUse"),
                                     QStringLiteral("PostToolUseFailure"), QStringLiteral("PermissionRequest"),
                                     QStringLiteral("Stop") };
    return names;
}

} // namespace

ClaudeCodeProvider::ClaudeCodeProvider(const QString& sessionId, const QString& workingDirectory,
                                       AgentHookServer* eventServer, const ClaudeCodeProviderConfig& config,
                                       QObject* parent)
    : QObject(parent)
    , m_config(config)
    , m_sessionId(sessionId)
    , m_workingPath(ClaudeSessionFilter::comparablePath(workingDirectory))
    , m_eventServer(eventServer)
{
    m_historyReader.setObjectName(QStringLiteral("zelvio-claude-history"));
    m_historyReader.setMaxThreadCount(1);
    if (m_eventServer)
        connect(m_eventServer, &AgentHookServer::isRunningChanged, this, &ClaudeCodeProvider::isReadyChanged);
}

ClaudeCodeProvider::~ClaudeCodeProvider()
{
    // A history still being read stops at its next line; the pool then joins its thread.
    m_historyCancelled->store(true);
    if (m_eventServer && m_subscription)
        m_eventServer->unsubscribe(*m_subscription);
}

bool ClaudeCodeProvider::isReady() const
{
    return m_eventServer && m_eventServer->isRunning();
}

void ClaudeCodeProvider::start()
{
    if (m_isStopped)
        return;
    if (m_eventServer && !m_eventServer->isRunning())
        m_eventServer->start();
    subscribeToHookEvents();
    qCInfo(lcClaudeCode).noquote() << QStringLiteral("Initialised for session %1").arg(m_sessionId);
}

void ClaudeCodeProvider::subscribeToHookEvents()
{
    if (!m_eventServer || m_subscription)
        return;
    // The server calls the sink on the main thread, one event at a time, and drops it with
    // this object, so each event is handled completely before the next.
    m_subscription = m_eventServer->subscribe(this, [this](const ClaudeEvent& event, const QString& zelvioSessionId) {
        receiveHookEvent(event, zelvioSessionId);
    });
}

void ClaudeCodeProvider::stop()
{
    if (m_isStopped)
        return;
    m_isStopped = true;
    m_historyCancelled->store(true);
    m_isHoldingReports = false;
    m_heldReports.clear();
    if (m_eventServer && m_subscription)
        m_eventServer->unsubscribe(*m_subscription);
    m_subscription.reset();
    stopTranscriptWatcher();
    finishEventStream();
    qCInfo(lcClaudeCode).noquote() << QStringLiteral("Session %1 closed").arg(m_sessionId);
}

void ClaudeCodeProvider::sendMessage(const QString& text, const QString& sessionId, bool isVoice,
                                     SendCompletion completion)
{
    std::optional<AgentError> failure;
    if (sessionId != m_sessionId) {
        failure = AgentError { QStringLiteral("SESSION_NOT_FOUND"), QStringLiteral("Sesión no encontrada: ") + sessionId, {} };
    } else {
        if (isVoice && onSetLastMessageFromVoice)
            onSetLastMessageFromVoice(true);
        qCDebug(lcClaudeCode).noquote() << QStringLiteral("Message for session %1: %2...").arg(sessionId, text.left(50));
    }
    if (!completion)
        return;
    // Posted to the application rather than to this object: the caller hears back even
    // when the provider is dropped meanwhile.
    postToMainThread([completion = std::move(completion), failure] {
        if (failure)
            completion(Failure(*failure));
        else
            completion(Ok {});
    });
}

QUuid ClaudeCodeProvider::eventSessionId() const
{
    if (m_currentEventSessionId)
        return *m_currentEventSessionId;
    return uuidFromText(m_sessionId).value_or(QUuid::createUuid());
}

QDateTime ClaudeCodeProvider::now() const
{
    return m_config.watcher.clock ? m_config.watcher.clock() : QDateTime::currentDateTimeUtc();
}

void ClaudeCodeProvider::report(AppEvent event)
{
    if (m_isStopped)
        return;
    if (m_isHoldingReports) {
        m_heldReports.append(std::move(event));
        return;
    }
    reportEvent(std::move(event));
}

// MARK: hook events

void ClaudeCodeProvider::receiveHookEvent(const ClaudeEvent& event, const QString& zelvioSessionId)
{
    if (m_isStopped)
        return;
    const ClaudeSessionFilter::Verdict verdict =
        ClaudeSessionFilter::evaluate(event, zelvioSessionId, m_sessionId, m_claudeSessionId, m_workingPath);
    if (loggedHookNames().contains(event.hook_event_name)) {
        qCDebug(lcClaudeCode).noquote()
            << QStringLiteral("%1 Event %2: %3").arg(m_sessionId.left(8), event.hook_event_name, verdict.reason);
    }
    if (!verdict.accepted)
        return;
    handleHookEvent(event);
}

void ClaudeCodeProvider::handleHookEvent(const ClaudeEvent& event)
{
    m_currentEventSessionId = uuidFromText(m_sessionId).value_or(QUuid::createUuid());
    const QString& name = event.hook_event_name;
    const QUuid session = *m_currentEventSessionId;

    if (name == u"SessionStart") {
        handleSessionStart(event);
    } else if (name == u"SessionEnd") {
        m_sessionHasEnded = true;
        report(AppEvent::agentSessionEnded(session, event.reason));
    } else if (name == u"Stop" || name == u"StopFailure") {
        // The turn is over, done or failed (an API error the transcript shows): tools
        // announced and never finished will not be asked about.
        m_pendingToolCalls.clear();
        if (m_transcriptWatcher)
            m_transcriptWatcher->readNewLines();
        report(AppEvent::processingFinished(session));
    } else if (name == u"UserPromptSubmit") {
        handleUserPromptSubmit(event);
    } else if (name == u"PreCompact") {
        report(AppEvent::compactingStarted(session));
    } else if (name == u"PreToolUse") {
        handlePreToolUse(event);
    } else if (name == u"PostToolUse" || name == u"PostToolUseFailure") {
        handlePostToolUse(event, name == u"PostToolUseFailure");
    } else if (name == u"PermissionRequest") {
        handlePermissionRequest(event);
    } else if (name == u"SubagentStart") {
        if (event.agent_id && event.agent_type) {
            report(AppEvent::subagentStarted(session, SubagentInfo { *event.agent_id, *event.agent_type }));
            qCDebug(lcClaudeCode).noquote() << QStringLiteral("Subagent started: %1 (%2)").arg(*event.agent_type, *event.agent_id);
        }
    } else if (name == u"SubagentStop") {
        if (event.agent_id) {
            report(AppEvent::subagentFinished(session, *event.agent_id));
            qCDebug(lcClaudeCode).noquote() << QStringLiteral("Subagent finished: %1").arg(*event.agent_id);
        }
    }
    m_currentEventSessionId.reset();
}

void ClaudeCodeProvider::handleSessionStart(const ClaudeEvent& event)
{
    m_hasEmittedProcessingStarted = false;
    m_pendingToolCalls.clear();
    m_unreadToolCalls.clear();
    const QUuid session = eventSessionId();
    if (event.source == u"compact") {
        report(AppEvent::compactingFinished(session));
        return;
    }

    const ClaudeSessionFilter::IdentityDecision identity = ClaudeSessionFilter::identityForSessionStart(
        m_claudeSessionId, m_sessionHasEnded, event.session_id, event.source);
    if (!identity.logLine.isEmpty()) {
        if (identity.logAtInfo)
            qCInfo(lcClaudeCode).noquote() << identity.logLine;
        else
            qCDebug(lcClaudeCode).noquote() << identity.logLine;
    }
    switch (identity.change) {
    case ClaudeSessionFilter::IdentityChange::IgnoreEvent:
        return;
    case ClaudeSessionFilter::IdentityChange::Adopt:
        m_claudeSessionId = event.session_id;
        m_sessionHasEnded = false;
        break;
    case ClaudeSessionFilter::IdentityChange::Keep:
        break;
    }

    // A resumed conversation brings its history back into the chat from the agent's own
    // record, before the notice that it resumed.
    if (event.source == u"resume" && event.transcript_path)
        reportHistory(*event.transcript_path);
    if (event.transcript_path)
        startTranscriptWatcher(*event.transcript_path);
    report(AppEvent::agentSessionStarted(
        session, AgentStartInfo { event.session_id, event.source, event.model, event.transcript_path }));
}

void ClaudeCodeProvider::reportHistory(const QString& transcriptPath)
{
    // Reading and parsing megabytes of transcript takes a tenth of a second and more: done on
    // the reader's thread, while what the session reports meanwhile waits behind it.
    const quint64 generation = ++m_historyGeneration;
    m_isHoldingReports = true;
    m_historyReader.start([this, generation, transcriptPath, projectDir = m_workingPath, cancelled = m_historyCancelled] {
        QList<AgentHistoryEntry> entries = ClaudeTranscriptHistory::read(transcriptPath, projectDir, cancelled.get());
        if (cancelled->load())
            return;
        qCInfo(lcClaudeCode, "History of %lld entries read from the transcript", static_cast<long long>(entries.size()));
        // `this` as context: the pool joins this thread before the provider goes, and a call
        // still queued then is dropped with it.
        QMetaObject::invokeMethod(
            this, [this, generation, entries = std::move(entries)] { finishHistory(generation, entries); },
            Qt::QueuedConnection);
    });
}

void ClaudeCodeProvider::finishHistory(quint64 generation, const QList<AgentHistoryEntry>& entries)
{
    // A later resume reads again; only its history lets the reports go.
    if (m_isStopped || generation != m_historyGeneration)
        return;
    m_isHoldingReports = false;
    if (!entries.isEmpty())
        report(AppEvent::sessionHistory(uuidFromText(m_sessionId).value_or(QUuid::createUuid()), entries));
    const QList<AppEvent> held = std::exchange(m_heldReports, {});
    for (const AppEvent& event : held)
        report(event);
}

void ClaudeCodeProvider::handleUserPromptSubmit(const ClaudeEvent& event)
{
    const QUuid session = eventSessionId();
    ++m_promptNumber;
    // A new agent session's transcript exists once its first prompt is in.
    if (m_transcriptWatcher)
        m_transcriptWatcher->retryWatching(1);
    m_hasEmittedProcessingStarted = true;
    report(AppEvent::processingStarted(session));

    // Shown, and matched to what the application sent, as given: not in the agent's marks
    // for pasted text.
    const QString prompt = claudePromptAsGiven(event.prompt.value_or(QString()));
    if (onGetPendingMessageId) {
        if (const std::optional<QString> pendingId = onGetPendingMessageId(prompt)) {
            report(AppEvent::userMessageAck(session, *pendingId, MessageAckStatus::Processing));
            return;
        }
    }
    if (prompt.isEmpty())
        return;
    // Typed into the terminal: the application has not seen this prompt yet.
    const QString messageId = upperUuidText(QUuid::createUuid());
    report(AppEvent::userMessage(prompt, session, messageId, MessageSource::Desktop, false));
    report(AppEvent::userMessageAck(session, messageId, MessageAckStatus::Processing));
}

void ClaudeCodeProvider::emitProcessingStartedOnce()
{
    if (m_hasEmittedProcessingStarted)
        return;
    m_hasEmittedProcessingStarted = true;
    if (m_transcriptWatcher)
        m_transcriptWatcher->retryWatching(1);
    report(AppEvent::processingStarted(eventSessionId()));
}

void ClaudeCodeProvider::handlePreToolUse(const ClaudeEvent& event)
{
    emitProcessingStartedOnce();
    const QString toolUseId = event.tool_use_id.value_or(upperUuidText(QUuid::createUuid()));
    const QString toolName = event.tool_name.value_or(QStringLiteral("unknown"));

    m_pendingToolCalls.append({ event.tool_use_id, toolName, event.tool_input });
    if (event.tool_use_id) {
        m_unreadToolCalls.append({ *event.tool_use_id, now() });
        if (m_unreadToolCalls.size() > 64)
            m_unreadToolCalls.removeFirst();
        m_startedTools.insert(*event.tool_use_id, { event.tool_use_id, toolName, event.tool_input, m_promptNumber, ++m_toolsStarted });
        if (m_startedTools.size() > 64) {
            // A hash keeps no order: the oldest is the one started first.
            m_startedTools.erase(std::min_element(m_startedTools.begin(), m_startedTools.end(),
                                                  [](const PendingToolCall& a, const PendingToolCall& b) {
                                                      return a.startNumber < b.startNumber;
                                                  }));
        }
    }
    while (m_pendingToolCalls.size() > std::max(1, m_config.maxPendingToolCalls))
        m_pendingToolCalls.removeFirst();

    ToolInfo tool;
    tool.name = toolName;
    tool.input = ClaudeHookPayload::toolInputText(event.tool_input);
    tool.toolUseId = toolUseId;
    report(AppEvent::toolStarted(eventSessionId(), tool));
}

void ClaudeCodeProvider::handlePostToolUse(const ClaudeEvent& event, bool failed)
{
    const QString toolUseId = event.tool_use_id.value_or(upperUuidText(QUuid::createUuid()));
    const QString toolName = event.tool_name.value_or(QStringLiteral("unknown"));
    if (event.tool_use_id) {
        forgetPendingToolCall(*event.tool_use_id);
        m_startedTools.remove(*event.tool_use_id);
    }

    ToolInfo tool;
    tool.name = toolName;
    tool.input = ClaudeHookPayload::toolInputText(event.tool_input);
    tool.toolUseId = toolUseId;
    tool.toolDetailData = ToolDetailData::fromHookPayload(toolName, event.tool_input, event.tool_response);
    tool.diffData = ClaudeHookPayload::editDiff(toolName, event.tool_input, event.tool_response);
    report(AppEvent::toolFinished(eventSessionId(), tool, !failed));

    qCDebug(lcClaudeCode).noquote() << QStringLiteral("Tool finished: %1, error=%2").arg(toolName).arg(failed ? 1 : 0);
    if (tool.toolDetailData) {
        qCDebug(lcClaudeCode).noquote()
            << QStringLiteral("ToolDetail: %1 - %2").arg(tool.toolDetailData->toolName, tool.toolDetailData->resultInfo);
    }
}

void ClaudeCodeProvider::handlePermissionRequest(const ClaudeEvent& event)
{
    const QString toolName = event.tool_name.value_or(QStringLiteral("unknown"));
    PermissionInfo permission;
    permission.tool = toolName;
    permission.message = ClaudeHookPayload::permissionPrompt(toolName, event.tool_input, event.message);
    if (toolName == u"AskUserQuestion")
        permission.askUserQuestion = ClaudeHookPayload::questionSet(event.tool_input);
    permission.allowAlways = event.permission_suggestions && !event.permission_suggestions->isEmpty();
    permission.toolUseId = takePendingToolCall(toolName, event.tool_input);
    report(AppEvent::permissionRequested(eventSessionId(), permission));
}

std::optional<QString> ClaudeCodeProvider::takePendingToolCall(const QString& toolName,
                                                               const std::optional<QJsonObject>& input)
{
    // Tools can run side by side: the request belongs to the call with this tool and input,
    // which is not necessarily the last one announced.
    for (qsizetype i = m_pendingToolCalls.size() - 1; i >= 0; --i) {
        const PendingToolCall& call = m_pendingToolCalls.at(i);
        if (call.toolName != toolName || call.input != input)
            continue;
        const std::optional<QString> id = call.toolUseId;
        m_pendingToolCalls.removeAt(i);
        return id;
    }
    return std::nullopt;
}

std::optional<QString> ClaudeCodeProvider::toolCallAfterText(const std::optional<QDateTime>& writtenAt) const
{
    // A call announced before the text was written ran before it (inside a subagent, whose
    // lines are elsewhere): the text belongs below that card.
    for (const UnreadToolCall& call : m_unreadToolCalls) {
        if (!writtenAt || call.announcedAt >= *writtenAt)
            return call.toolUseId;
    }
    return std::nullopt;
}

void ClaudeCodeProvider::forgetPendingToolCall(const QString& toolUseId)
{
    m_pendingToolCalls.removeIf([&](const PendingToolCall& call) { return call.toolUseId == toolUseId; });
}

// MARK: transcript

void ClaudeCodeProvider::startTranscriptWatcher(const QString& path)
{
    if (m_isStopped)
        return;
    if (m_transcriptWatcher) {
        if (m_transcriptWatcher->transcriptPath() == path) {
            m_transcriptWatcher->retryWatching(1);
            return;
        }
        qCDebug(lcClaudeCode).noquote() << QStringLiteral("Transcript watcher switches path -> %1").arg(path);
        stopTranscriptWatcher();
    }
    auto* watcher = new ClaudeTranscriptWatcher(m_config.watcher, this);
    connectWatcher(watcher);
    watcher->start(path);
    m_transcriptWatcher = watcher;
    qCInfo(lcClaudeCode).noquote() << QStringLiteral("Transcript watcher started: %1").arg(path);
}

void ClaudeCodeProvider::stopTranscriptWatcher()
{
    if (!m_transcriptWatcher)
        return;
    ClaudeTranscriptWatcher* watcher = m_transcriptWatcher;
    m_transcriptWatcher = nullptr;
    watcher->stop();
    // Its callbacks may be on the stack (a Stop reads the file synchronously).
    watcher->deleteLater();
}

void ClaudeCodeProvider::connectWatcher(ClaudeTranscriptWatcher* watcher)
{
    // Reports from the transcript are made in a later turn of the event loop than the
    // watcher's call: a Stop that makes the watcher read reports the end of the turn first,
    // then the reply it found. `this` as context drops them with the provider.
    auto later = [this](auto work) { QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection); };

    watcher->onAssistantMessage = [this, later](const QString& text, const std::optional<QDateTime>& writtenAt) {
        qCDebug(lcClaudeCode).noquote() << QStringLiteral("Assistant message: %1...").arg(text.left(100));
        // The hooks of the calls written after this text may have come first: the text
        // goes above their cards, where the agent wrote it.
        const std::optional<QString> before = toolCallAfterText(writtenAt);
        later([this, text, before] { report(AppEvent::agentResponse(text, eventSessionId(), before)); });
    };
    watcher->onToolUse = [this](const QString& name, const QJsonObject&, const QString& toolUseId) {
        qCDebug(lcClaudeCode).noquote() << QStringLiteral("Tool from transcript: %1").arg(name);
        m_unreadToolCalls.removeIf([&](const UnreadToolCall& call) { return call.toolUseId == toolUseId; });
    };
    watcher->onToolRejected = [this, later](const QString& text, const std::optional<QString>& toolUseId) {
        // A refused call is recorded as its result, followed by a note "[Request interrupted
        // by user for tool use]" that names no call: the note says nothing the result has
        // not said, and read late it would end a turn that is not the refused one.
        if (!toolUseId && text.contains(QLatin1String("for tool use")))
            return;
        later([this, toolUseId] {
            // The agent records a refusal only once the next prompt goes in, when the next
            // request may already wait: the refusal answers the call it names, nothing else.
            if (toolUseId) {
                qCDebug(lcClaudeCode).noquote() << QStringLiteral("Permission of %1 refused").arg(*toolUseId);
                report(AppEvent::permissionResponded(eventSessionId(), false, false, *toolUseId));
            }
            // The agent stops after a refusal or an interruption and waits for the user: no
            // Stop hook follows, so the refused call's card and the turn end here, unless a
            // newer prompt has begun a turn of its own meanwhile. The agent may write the same
            // refusal twice: a call already ended ends nothing more.
            bool endsTheTurn = !toolUseId;
            if (const auto started = toolUseId ? m_startedTools.constFind(*toolUseId) : m_startedTools.cend();
                started != m_startedTools.cend()) {
                ToolInfo tool;
                tool.name = started->toolName;
                tool.input = ClaudeHookPayload::toolInputText(started->input);
                tool.toolUseId = *toolUseId;
                endsTheTurn = started->promptNumber == m_promptNumber;
                m_startedTools.erase(started);
                report(AppEvent::toolFinished(eventSessionId(), tool, false));
            }
            if (!endsTheTurn)
                return;
            m_pendingToolCalls.clear();
            m_hasEmittedProcessingStarted = false;
            report(AppEvent::processingFinished(eventSessionId()));
        });
    };
    watcher->onUsageUpdate = [this, later](qint64 input, qint64 output, qint64 cacheRead, qint64 cacheCreate5m,
                                           qint64 cacheCreate1h, const std::optional<QString>& model) {
        // The agent records a failed request as a message of its own making, "<synthetic>",
        // with no tokens: no usage of the model, and not the model in use.
        if (model == QLatin1String("<synthetic>"))
            return;
        later([this, input, output, cacheRead, cacheCreate5m, cacheCreate1h, model] {
            if (m_isStopped || !onUsageUpdate)
                return;
            onUsageUpdate(input, output, cacheRead, cacheCreate5m, cacheCreate1h, model);
        });
    };
}

} // namespace zelvio
