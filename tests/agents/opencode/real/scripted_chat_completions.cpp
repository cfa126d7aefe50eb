/*
 * Plays the part of a chat model over HTTP, so that an agent gets predictable answers. The fake
 * server passes each request to answer(), which parses the body, tells title requests from
 * conversation requests, has replyFor() choose the reply for the latter, and writes the whole
 * stream in one go before closing the connection. Rules are tried in the order they were added.
 * Conversation bodies are kept in m_conversationRequests for tests to inspect.
 */
#include "scripted_chat_completions.h"

#include "../opencode_fake_server.h"

#include <QJsonDocument>
#include <QTcpSocket>

namespace zelvio::test {

namespace {

// The text of a message's "content": a plain text, or the text parts of a list.
QString contentText(const QJsonValue& content)
{
    if (content.isString())
        return content.toString();
    QStringList texts;
    // A part without a text still adds an empty entry: the texts "a", none and "b" are joined to
    // "a  b" with two spaces. A value that is neither a text nor a list gives an empty text.
    for (const QJsonValue& part : content.toArray())
        texts << part.toObject().value(QLatin1StringView("text")).toString();
    return texts.join(QLatin1Char(' '));
}

// Makes one event of the stream; the blank line at its end is what separates it from the next. The
// finish reason stays null and the usage is left out until the last chunk.
QByteArray chunk(const QJsonObject& delta, const QJsonValue& finishReason = QJsonValue::Null, const QJsonObject& usage = {})
{
    QJsonObject choice { { "index", 0 }, { "delta", delta }, { "finish_reason", finishReason } };
    QJsonObject body { { "id", "chatcmpl-scripted" }, { "object", "chat.completion.chunk" }, { "created", 1 },
                       { "model", "model" }, { "choices", QJsonArray { choice } } };
    if (!usage.isEmpty())
        body.insert("usage", usage);
    return "data: " + QJsonDocument(body).toJson(QJsonDocument::Compact) + "\n\n";
}

} // namespace

ScriptedChatCompletions::ScriptedChatCompletions(QObject* parent)
    : QObject(parent)
    , m_server(std::make_unique<OpenCodeFakeServer>())
{
    m_server->setHandler([this](const FakeRequest& request, QTcpSocket* socket) { answer(request, socket); });
}

// Defined here because the unique_ptr needs the complete OpenCodeFakeServer to delete it, and the
// header only declares that class.
ScriptedChatCompletions::~ScriptedChatCompletions() = default;

quint16 ScriptedChatCompletions::port() const
{
    return m_server->port();
}

QString ScriptedChatCompletions::baseURL() const
{
    return QStringLiteral("http://127.0.0.1:%1/v1").arg(port());
}

QJsonObject ScriptedChatCompletions::openCodeConfig() const
{
    const QJsonObject model { { "name", "Scripted model" }, { "tool_call", true } };
    const QJsonObject provider {
        { "npm", "@ai-sdk/openai-compatible" },
        { "name", "Scripted" },
        { "options", QJsonObject { { "baseURL", baseURL() }, { "apiKey", "scripted" } } },
        { "models", QJsonObject { { "model", model } } },
    };
    return QJsonObject {
        { "provider", QJsonObject { { "scripted", provider } } },
        { "model", "scripted/model" },
        { "small_model", "scripted/model" },
    };
}

ScriptedChatCompletions::Reply ScriptedChatCompletions::replyFor(const QJsonArray& messages) const
{
    const QJsonObject last = messages.isEmpty() ? QJsonObject() : messages.last().toObject();
    // Rules are not tried on a tool result, so an output that happens to contain a rule's word
    // cannot set off another call. Trimming turns "ok\n" into "The tool said: ok".
    if (last.value("role").toString() == QLatin1StringView("tool"))
        return Reply { afterTool.arg(contentText(last.value("content")).trimmed()), std::nullopt };
    const QString said = contentText(last.value("content"));
    for (const Rule& rule : m_rules) {
        // This matches parts of words too: the word "read" is found in "Already done".
        if (said.contains(rule.word, Qt::CaseInsensitive))
            return rule.reply;
    }
    return Reply { fallback, std::nullopt };
}

void ScriptedChatCompletions::answer(const FakeRequest& request, QTcpSocket* socket)
{
    if (request.method != "POST" || !request.path.endsWith("/chat/completions")) {
        OpenCodeFakeServer::reply(socket, 404, R"({"error":{"message":"not scripted"}})");
        return;
    }
    // A body that is not a JSON object parses to an empty one; it has no messages, so it gets the
    // fallback reply and is recorded as an empty object.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QJsonArray messages = body.value("messages").toArray();
    bool asksForTitle = false;
    for (const QJsonValue& message : messages) {
        const QJsonObject object = message.toObject();
        if (object.value("role").toString() == QLatin1StringView("system")
            && contentText(object.value("content")).contains(QLatin1StringView("title generator")))
            asksForTitle = true;
    }
    Reply reply = asksForTitle ? Reply { QStringLiteral("Scripted session"), std::nullopt } : replyFor(messages);
    if (!asksForTitle)
        m_conversationRequests.append(body);

    QByteArray stream;
    QString finishReason = QStringLiteral("stop");
    if (reply.toolCall) {
        // A sentence before the call, in the same reply, when the rule has one.
        if (!reply.text.isEmpty())
            stream += chunk(QJsonObject { { "role", "assistant" }, { "content", reply.text } });
        const QJsonObject function { { "name", reply.toolCall->name },
                                     { "arguments", QString::fromUtf8(QJsonDocument(reply.toolCall->arguments).toJson(QJsonDocument::Compact)) } };
        // The counter runs over all requests of this object, giving call_1, call_2 and so on, so
        // no two calls share an id.
        const QJsonObject call { { "index", 0 }, { "id", QStringLiteral("call_%1").arg(++m_toolCalls) }, { "type", "function" },
                                 { "function", function } };
        stream += chunk(QJsonObject { { "role", "assistant" }, { "tool_calls", QJsonArray { call } } });
        finishReason = QStringLiteral("tool_calls");
    } else {
        // "Hello" has five characters, so half is 2 and the pieces are "He" and "llo".
        const qsizetype half = reply.text.size() / 2;
        stream += chunk(QJsonObject { { "role", "assistant" }, { "content", reply.text.left(half) } });
        stream += chunk(QJsonObject { { "content", reply.text.mid(half) } });
    }
    const QJsonObject usage { { "prompt_tokens", promptTokens }, { "completion_tokens", completionTokens },
                              { "total_tokens", promptTokens + completionTokens } };
    stream += chunk(QJsonObject(), finishReason, usage);
    stream += "data: [DONE]\n\n";
    OpenCodeFakeServer::startStream(socket);
    socket->write(stream);
    // Qt closes the socket only after the pending bytes are written, so the stream is not cut
    // short.
    socket->disconnectFromHost();
}

} // namespace zelvio::test
