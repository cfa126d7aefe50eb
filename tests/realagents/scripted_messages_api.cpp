/*
 * Runs a small HTTP server on the local machine that stands in for the Messages API and picks each
 * reply by matching fixed phrases in the prompt. Bytes from a socket are gathered in serve(),
 * which hands every complete request to answer(); that has parse() reduce the conversation to its
 * prompt, tool calls and tool results, and replyFor() choose the reply. The reply goes back as one
 * JSON message, as an event stream or as an HTTP error. Parsed message requests are kept in
 * m_requests, from which turns() selects. A successful listen() has to come before port() or
 * baseUrl() is of use.
 */
#include "scripted_messages_api.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

namespace zelvio::test {

namespace {

// Names the dynamic property in which serve() keeps a socket's unfinished request until more bytes
// arrive, so each connection has its own buffer.
constexpr const char* bufferProperty = "scriptedBuffer";

// Accepts both forms of message content, a plain string or an array of blocks. Blocks other than
// text are skipped, and a missing value gives an empty string because toArray() is then empty.
QString textOfBlocks(const QJsonValue& content)
{
    if (content.isString())
        return content.toString();
    QStringList parts;
    for (const QJsonValue& block : content.toArray()) {
        if (block.toObject().value(QStringLiteral("type")).toString() == QLatin1String("text"))
            parts << block.toObject().value(QStringLiteral("text")).toString();
    }
    return parts.join(QLatin1Char('\n'));
}

QJsonObject textBlock(const QString& text)
{
    return { { QStringLiteral("type"), QStringLiteral("text") }, { QStringLiteral("text"), text } };
}

QJsonObject toolBlock(int id, const QString& name, const QJsonObject& input)
{
    return { { QStringLiteral("type"), QStringLiteral("tool_use") },
             { QStringLiteral("id"), QStringLiteral("toolu_scripted_%1").arg(id) },
             { QStringLiteral("name"), name },
             { QStringLiteral("input"), input } };
}

// The blank line ends the event, and compact JSON keeps the data on a single line; indented JSON
// would spread over lines lacking the "data: " prefix and break the frame.
QByteArray sseEvent(const char* name, const QJsonObject& data)
{
    return QByteArray("event: ") + name + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
}

QJsonObject usage(int output)
{
    return { { QStringLiteral("input_tokens"), 12 }, { QStringLiteral("output_tokens"), output } };
}

// The connection stays open after a response, so the client finds the end of the body by
// Content-Length alone. It must therefore count the bytes of exactly this body.
QByteArray httpResponse(int status, const QByteArray& contentType, const QByteArray& body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error") + "\r\nContent-Type: " + contentType
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
}

} // namespace

ScriptedMessagesApi::ScriptedMessagesApi(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            // The signal comes from the socket itself, so deletion is put off until control is
            // back in the event loop.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

ScriptedMessagesApi::~ScriptedMessagesApi() = default;

bool ScriptedMessagesApi::listen()
{
    // Port 0 lets the system choose a free port, so servers running side by side do not collide;
    // port() tells which one it was.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 ScriptedMessagesApi::port() const
{
    return m_server->serverPort();
}

QString ScriptedMessagesApi::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

// Keeps only the requests that offer tools, the same test by which replyFor() tells the agent's
// conversation from its side requests. Requests answered with a scripted failure are included,
// since answer() records before it replies.
QList<ScriptedMessagesApi::Request> ScriptedMessagesApi::turns() const
{
    QList<Request> turns;
    for (const Request& request : m_requests) {
        if (!request.body.value(QStringLiteral("tools")).toArray().isEmpty())
            turns << request;
    }
    return turns;
}

// Goes through the messages twice: forwards for the words that began the current turn and the
// tools called since, then backwards for what the newest user message brings. After "run bash: ls"
// and its result, turnPrompt is still "run bash: ls", toolsCalled holds Bash, prompt is empty and
// toolResults has one entry.
ScriptedMessagesApi::Request ScriptedMessagesApi::parse(const QString& path, const QJsonObject& body)
{
    Request request { path, body, {}, {}, {}, {} };
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    for (const QJsonValue& value : messages) {
        const QJsonObject message = value.toObject();
        const QJsonValue content = message.value(QStringLiteral("content"));
        if (message.value(QStringLiteral("role")).toString() == QLatin1String("assistant")) {
            for (const QJsonValue& block : content.toArray()) {
                if (block.toObject().value(QStringLiteral("type")).toString() == QLatin1String("tool_use"))
                    request.toolsCalled << block.toObject().value(QStringLiteral("name")).toString();
            }
            continue;
        }
        if (message.value(QStringLiteral("role")).toString() != QLatin1String("user"))
            continue;
        QStringList texts;
        if (content.isString())
            texts << content.toString();
        // For string content toArray() is empty, so this loop adds nothing to the text taken
        // above.
        for (const QJsonValue& block : content.toArray()) {
            const QString text = block.toObject().value(QStringLiteral("text")).toString();
            if (block.toObject().value(QStringLiteral("type")).toString() == QLatin1String("text")
                && !text.startsWith(QLatin1String("<system-reminder>")))
                texts << text;
        }
        // Only real words start a new turn. A user message with nothing but tool results or
        // reminders leaves turnPrompt and toolsCalled as they are, which lets replyFor() carry on
        // a script of several steps.
        if (!texts.join(QString()).trimmed().isEmpty()) {
            request.turnPrompt = texts.join(QLatin1Char('\n')).trimmed();
            request.toolsCalled.clear();
        }
    }
    // The last user message alone decides prompt and toolResults; older results have been answered
    // already.
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const QJsonObject message = messages.at(i).toObject();
        if (message.value(QStringLiteral("role")).toString() != QLatin1String("user"))
            continue;
        const QJsonValue content = message.value(QStringLiteral("content"));
        if (content.isString()) {
            request.prompt = content.toString();
            break;
        }
        QStringList texts;
        for (const QJsonValue& value : content.toArray()) {
            const QJsonObject block = value.toObject();
            const QString type = block.value(QStringLiteral("type")).toString();
            if (type == QLatin1String("tool_result")) {
                // A result without is_error counts as a success, since toBool() then gives false.
                request.toolResults.append({ textOfBlocks(block.value(QStringLiteral("content"))),
                                             block.value(QStringLiteral("is_error")).toBool() });
            } else if (type == QLatin1String("text")) {
                const QString text = block.value(QStringLiteral("text")).toString();
                if (!text.startsWith(QLatin1String("<system-reminder>")))
                    texts << text;
            }
        }
        // After an interruption the agent sends the refused call's result with the next prompt.
        request.prompt = texts.join(QLatin1Char('\n')).trimmed();
        break;
    }
    return request;
}

// Returns either an object with only "status", which answer() turns into an HTTP error, or one
// with "content" and "stop_reason". The first matching rule wins, so the order matters. The
// patterns are not anchored and may match anywhere in the prompt, and since a dot does not match a
// line break, a capture such as (.+) ends with its line.
QJsonObject ScriptedMessagesApi::replyFor(const Request& request)
{
    // Static, so the tool ids stay distinct across all instances in the process, and the lambda
    // below can use it without a capture.
    static int nextToolId = 1;
    const auto text = [](const QString& words) {
        return QJsonObject { { QStringLiteral("content"), QJsonArray { textBlock(words) } },
                             { QStringLiteral("stop_reason"), QStringLiteral("end_turn") } };
    };
    const auto tool = [](const QString& name, const QJsonObject& input) {
        return QJsonObject { { QStringLiteral("content"), QJsonArray { toolBlock(nextToolId++, name, input) } },
                             { QStringLiteral("stop_reason"), QStringLiteral("tool_use") } };
    };
    // Side requests carry no tools and get a fixed text before any phrase is tried, so their
    // wording cannot set off a tool call.
    if (request.body.value(QStringLiteral("tools")).toArray().isEmpty())
        return text(QStringLiteral("Scripted session"));
    const QString& prompt = request.turnPrompt;
    QRegularExpressionMatch match;
    // The middle capture is lazy and stops at the first " with ": "replacing a with b with c"
    // turns "a" into "b with c".
    const QRegularExpression editWords(QStringLiteral("edit file (\\S+) replacing (.+?) with (.+)"));
    // The agent edits only a file it has read in this conversation.
    if ((match = editWords.match(prompt)).hasMatch() && request.toolsCalled == QStringList { QStringLiteral("Read") })
        return tool(QStringLiteral("Edit"), { { QStringLiteral("file_path"), match.captured(1) },
                                              { QStringLiteral("old_string"), match.captured(2) },
                                              { QStringLiteral("new_string"), match.captured(3).trimmed() } });
    // A result with no new words ends the turn. Without this, turnPrompt would match its rule
    // again and the same tool would be called endlessly. The edit rule has to come first, because
    // its second step also arrives as a bare result: toolsCalled is empty for Read, [Read] for
    // Edit, and [Read, Edit] ends up here.
    if (request.prompt.isEmpty() && !request.toolResults.isEmpty())
        return text(QStringLiteral("Tool result: ") + request.toolResults.first().first.left(200));

    // "fail with 529" gives a status of 529, which answer() sends in place of a message.
    if ((match = QRegularExpression(QStringLiteral("fail with (\\d+)")).match(prompt)).hasMatch())
        return { { QStringLiteral("status"), match.captured(1).toInt() } };
    // A sentence, then the command, in one reply.
    if ((match = QRegularExpression(QStringLiteral("say (.+?) then run bash: (.+)")).match(prompt)).hasMatch())
        return QJsonObject { { QStringLiteral("content"),
                               QJsonArray { textBlock(match.captured(1)),
                                            toolBlock(nextToolId++, QStringLiteral("Bash"),
                                                      { { QStringLiteral("command"), match.captured(2).trimmed() },
                                                        { QStringLiteral("description"), QStringLiteral("Scripted command") } }) } },
                             { QStringLiteral("stop_reason"), QStringLiteral("tool_use") } };
    // The same with a file read, which the agent does without asking.
    if ((match = QRegularExpression(QStringLiteral("say (.+?) then read file (\\S+)")).match(prompt)).hasMatch())
        return QJsonObject { { QStringLiteral("content"),
                               QJsonArray { textBlock(match.captured(1)),
                                            toolBlock(nextToolId++, QStringLiteral("Read"),
                                                      { { QStringLiteral("file_path"), match.captured(2) } }) } },
                             { QStringLiteral("stop_reason"), QStringLiteral("tool_use") } };
    // Must follow the "say ... then run bash:" rule, whose prompts contain this phrase too and
    // would lose their sentence here.
    if ((match = QRegularExpression(QStringLiteral("run bash: (.+)")).match(prompt)).hasMatch())
        return tool(QStringLiteral("Bash"), { { QStringLiteral("command"), match.captured(1).trimmed() },
                                              { QStringLiteral("description"), QStringLiteral("Scripted command") } });
    // First step of an edit: the file is read, and the request that brings the result meets the
    // Edit rule above.
    if ((match = editWords.match(prompt)).hasMatch())
        return tool(QStringLiteral("Read"), { { QStringLiteral("file_path"), match.captured(1) } });
    if ((match = QRegularExpression(QStringLiteral("write file (\\S+) containing (.+)")).match(prompt)).hasMatch())
        return tool(QStringLiteral("Write"), { { QStringLiteral("file_path"), match.captured(1) },
                                               { QStringLiteral("content"), match.captured(2).trimmed() + QLatin1Char('\n') } });
    // The greedy match runs to the last brace on the line, so nested objects stay whole. Text that
    // is not valid JSON becomes an empty input.
    if ((match = QRegularExpression(QStringLiteral("call (\\S+) with (\\{.*\\})")).match(prompt)).hasMatch())
        return tool(match.captured(1), QJsonDocument::fromJson(match.captured(2).toUtf8()).object());
    // "ask me Which colour? options red|blue" asks "Which colour?" with the two choices red and
    // blue.
    if ((match = QRegularExpression(QStringLiteral("ask me (.+?) options (.+)")).match(prompt)).hasMatch()) {
        QJsonArray options;
        for (const QString& label : match.captured(2).trimmed().split(QLatin1Char('|')))
            options.append(QJsonObject { { QStringLiteral("label"), label }, { QStringLiteral("description"), label } });
        const QJsonObject question { { QStringLiteral("question"), match.captured(1) },
                                     { QStringLiteral("header"), QStringLiteral("Choice") },
                                     { QStringLiteral("multiSelect"), false },
                                     { QStringLiteral("options"), options } };
        return tool(QStringLiteral("AskUserQuestion"), { { QStringLiteral("questions"), QJsonArray { question } } });
    }
    return text(QStringLiteral("Reply to: ") + prompt);
}

// TCP keeps no request boundaries: one call may see half a request or several. The loop answers
// each complete one and stores the rest for the next call.
void ScriptedMessagesApi::serve(QTcpSocket* socket)
{
    QByteArray buffer = socket->property(bufferProperty).toByteArray() + socket->readAll();
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            break;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        // Stays 0 when the header is absent, so a request without a body is complete at its blank
        // line.
        qsizetype length = 0;
        for (const QByteArray& line : lines) {
            // The comparison is made on a lower-case copy because header names ignore case; 15 is
            // the length of "content-length:".
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the blank line "\r\n\r\n". With headerEnd at 100 and a length of 50, the
        // request is whole at 154 bytes; until then nothing is removed and the headers are read
        // again next time.
        if (buffer.size() < headerEnd + 4 + length)
            break;
        // "POST /v1/messages HTTP/1.1" yields "/v1/messages", query included. A malformed line
        // yields an empty path, which answer() meets with a 404.
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        const QString path = QString::fromLatin1(requestLine.value(1));
        answer(socket, path, buffer.mid(headerEnd + 4, length));
        buffer.remove(0, headerEnd + 4 + length);
    }
    socket->setProperty(bufferProperty, buffer);
}

void ScriptedMessagesApi::answer(QTcpSocket* socket, const QString& path, const QByteArray& body)
{
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    // Has to be tested before the shorter "/v1/messages", which is a prefix of this path. Matching
    // by prefix also lets a query string follow. These requests are not recorded.
    if (path.startsWith(QLatin1String("/v1/messages/count_tokens"))) {
        socket->write(httpResponse(200, "application/json", R"({"input_tokens":12})"));
        return;
    }
    if (!path.startsWith(QLatin1String("/v1/messages"))) {
        socket->write(httpResponse(404, "application/json", R"({"type":"error","error":{"type":"not_found_error","message":"not here"}})"));
        return;
    }
    const Request request = parse(path, json);
    m_requests.append(request);
    const QJsonObject reply = replyFor(request);
    // toInt() gives 0 for a reply without a status, so ordinary replies pass on to the message
    // below.
    if (const int status = reply.value(QStringLiteral("status")).toInt()) {
        socket->write(httpResponse(status, "application/json",
                                   R"({"type":"error","error":{"type":"invalid_request_error","message":"Scripted failure"}})"));
        return;
    }
    const QString model = json.value(QStringLiteral("model")).toString();
    const QJsonArray content = reply.value(QStringLiteral("content")).toArray();
    const QString stopReason = reply.value(QStringLiteral("stop_reason")).toString();
    const QString id = QStringLiteral("msg_scripted_%1").arg(m_nextId++);
    if (!json.value(QStringLiteral("stream")).toBool()) {
        const QJsonObject message { { QStringLiteral("id"), id },           { QStringLiteral("type"), QStringLiteral("message") },
                                    { QStringLiteral("role"), QStringLiteral("assistant") }, { QStringLiteral("model"), model },
                                    { QStringLiteral("content"), content }, { QStringLiteral("stop_reason"), stopReason },
                                    { QStringLiteral("stop_sequence"), QJsonValue() }, { QStringLiteral("usage"), usage(5) } };
        socket->write(httpResponse(200, "application/json", QJsonDocument(message).toJson(QJsonDocument::Compact)));
        return;
    }
    // The whole stream is built first and sent as one response of known length. The opening event
    // has empty content and no stop reason; the events after it fill these in.
    QByteArray stream = sseEvent("message_start",
                              { { QStringLiteral("type"), QStringLiteral("message_start") },
                                { QStringLiteral("message"),
                                  QJsonObject { { QStringLiteral("id"), id },
                                                { QStringLiteral("type"), QStringLiteral("message") },
                                                { QStringLiteral("role"), QStringLiteral("assistant") },
                                                { QStringLiteral("model"), model },
                                                { QStringLiteral("content"), QJsonArray() },
                                                { QStringLiteral("stop_reason"), QJsonValue() },
                                                { QStringLiteral("stop_sequence"), QJsonValue() },
                                                { QStringLiteral("usage"), usage(1) } } } });
    for (qsizetype index = 0; index < content.size(); ++index) {
        QJsonObject block = content.at(index).toObject();
        QJsonObject delta;
        if (block.value(QStringLiteral("type")).toString() == QLatin1String("text")) {
            delta = { { QStringLiteral("type"), QStringLiteral("text_delta") }, { QStringLiteral("text"), block.value(QStringLiteral("text")) } };
            // The start event must carry an empty text, as the client appends the delta to it and
            // would otherwise show the words twice. The tool input below is emptied likewise.
            block.insert(QStringLiteral("text"), QString());
        } else {
            // Tool input travels as a string of JSON text, here complete in a single delta.
            delta = { { QStringLiteral("type"), QStringLiteral("input_json_delta") },
                      { QStringLiteral("partial_json"),
                        QString::fromUtf8(QJsonDocument(block.value(QStringLiteral("input")).toObject()).toJson(QJsonDocument::Compact)) } };
            block.insert(QStringLiteral("input"), QJsonObject());
        }
        stream += sseEvent("content_block_start", { { QStringLiteral("type"), QStringLiteral("content_block_start") },
                                                 { QStringLiteral("index"), int(index) },
                                                 { QStringLiteral("content_block"), block } });
        stream += sseEvent("content_block_delta", { { QStringLiteral("type"), QStringLiteral("content_block_delta") },
                                                 { QStringLiteral("index"), int(index) },
                                                 { QStringLiteral("delta"), delta } });
        stream += sseEvent("content_block_stop", { { QStringLiteral("type"), QStringLiteral("content_block_stop") },
                                                { QStringLiteral("index"), int(index) } });
    }
    // The stop reason reaches the client only here; "tool_use" tells it to run the tool and send
    // back the result.
    stream += sseEvent("message_delta", { { QStringLiteral("type"), QStringLiteral("message_delta") },
                                       { QStringLiteral("delta"), QJsonObject { { QStringLiteral("stop_reason"), stopReason },
                                                                                { QStringLiteral("stop_sequence"), QJsonValue() } } },
                                       { QStringLiteral("usage"), QJsonObject { { QStringLiteral("output_tokens"), 5 } } } });
    stream += sseEvent("message_stop", { { QStringLiteral("type"), QStringLiteral("message_stop") } });
    socket->write(httpResponse(200, "text/event-stream", stream));
}

} // namespace zelvio::test
