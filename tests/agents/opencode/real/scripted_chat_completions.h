#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace zelvio::test {

class OpenCodeFakeServer;
struct FakeRequest;

// A scripted OpenAI-compatible chat-completions service on 127.0.0.1 with a free port, for
// driving a real agent (OpenCode as a custom provider) without a model. Every
// POST .../chat/completions is answered as a stream of chunks ("data: {...}" blocks, then
// "data: [DONE]"), the way such services stream: the reply's text in two pieces, or one tool
// call (after its text, when the reply has both), then a last chunk with the finish reason
// and the token usage.
//
// What the model "says" is chosen by the conversation it is sent: a request whose system
// prompt asks for a title gets a title; one that ends with a tool result gets `afterTool`
// with the result inserted; otherwise the first rule whose word is in the last user message
// decides, and without one the reply is `fallback`.
class ScriptedChatCompletions : public QObject {
    Q_OBJECT

public:
    struct ToolCall {
        QString name;
        QJsonObject arguments;
    };
    struct Reply {
        QString text;
        std::optional<ToolCall> toolCall;
    };
    struct Rule {
        QString word;
        Reply reply;
    };

    static constexpr qint64 promptTokens = 120;
    static constexpr qint64 completionTokens = 7;

    explicit ScriptedChatCompletions(QObject* parent = nullptr);
    ~ScriptedChatCompletions() override;

    quint16 port() const;
    // "http://127.0.0.1:<port>/v1"
    QString baseURL() const;

    void addRule(const QString& word, Reply reply) { m_rules.append(Rule { word, std::move(reply) }); }
    // "%1" is replaced by the tool's result.
    QString afterTool = QStringLiteral("The tool said: %1");
    QString fallback = QStringLiteral("Hello from the scripted model.");

    // OpenCode's config for a custom provider "scripted" with the model "scripted/model"
    // served here, used for every request (also titles).
    QJsonObject openCodeConfig() const;

    // The bodies of the conversation requests answered so far (titles left out), in order.
    const QList<QJsonObject>& conversationRequests() const { return m_conversationRequests; }

private:
    void answer(const FakeRequest& request, QTcpSocket* socket);
    Reply replyFor(const QJsonArray& messages) const;

    std::unique_ptr<OpenCodeFakeServer> m_server;
    QList<Rule> m_rules;
    QList<QJsonObject> m_conversationRequests;
    int m_toolCalls = 0;
};

} // namespace zelvio::test
