#pragma once

// An Anthropic Messages API on 127.0.0.1 (a free port) for running the real Claude Code
// offline. It answers `POST /v1/messages` (streamed as server-sent events or whole) and
// `POST /v1/messages/count_tokens`; what it answers is decided by the words of the user's
// latest prompt, so a test drives the agent by what it types:
//
//   run bash: <command>                     a Bash call
//   say <text> then run bash: <command>     the text, then a Bash call, in one reply
//   say <text> then read file <path>        the text, then a Read call, in one reply
//   edit file <path> replacing <old> with <new>   a Read of the file, then an Edit call
//   write file <path> containing <text>     a Write call
//   call <tool> with <json>                 any tool call (an MCP tool, say)
//   ask me <question> options <a>|<b>       an AskUserQuestion call
//   fail with <status>                      an HTTP error of that status
//   anything else                           the text "Reply to: <prompt>"
//
// After a tool result the model ends the turn with "Tool result: <result text>". Requests
// without tools (titles, summaries) get a short plain text. Every request is recorded.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace zelvio::test {

class ScriptedMessagesApi : public QObject {
    Q_OBJECT

public:
    struct Request {
        QString path;
        QJsonObject body;
        // The latest user turn's own text (reminders the agent adds are left out); empty when
        // it carries only tool results.
        QString prompt;
        // The latest user turn's tool results as text, with whether each was an error.
        QList<QPair<QString, bool>> toolResults;
        // The prompt the turn answers (the latest user text) and the tools the model called
        // since, in order.
        QString turnPrompt;
        QStringList toolsCalled;
    };

    explicit ScriptedMessagesApi(QObject* parent = nullptr);
    ~ScriptedMessagesApi() override;

    bool listen();
    quint16 port() const;
    QString baseUrl() const;

    const QList<Request>& requests() const { return m_requests; }
    // The model requests that offered tools (the agent's own turns, not its title requests).
    QList<Request> turns() const;

    // The text the model answers with a reply to `prompt`; also its tool call, if any.
    static QJsonObject replyFor(const Request& request);

    static Request parse(const QString& path, const QJsonObject& body);

private:
    void serve(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QString& path, const QByteArray& body);

    QTcpServer* m_server;
    QList<Request> m_requests;
    int m_nextId = 1;
};

} // namespace zelvio::test
