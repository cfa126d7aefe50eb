// The OpenCode provider against the real agent: it waits for the server, adopts the session the
// agent announces, posts a prompt to it and reports what the agent does with it, all as
// application events.

#include "agents/opencode/opencode_http_client.h"
#include "agents/opencode/opencode_provider.h"

#include "../opencode_provider_recorder.h"
#include "real_opencode_agent.h"
#include "test_support.h"

#include <QTcpServer>
#include <gtest/gtest.h>

using namespace zelvio;
using namespace zelvio::test;
using namespace std::chrono_literals;

namespace {

const QString appSession = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");

// Where each of `wanted` first appears in `lines`, in order, or -1 from the first one missing.
QList<qsizetype> positionsInOrder(const QStringList& lines, const QList<std::function<bool(const QString&)>>& wanted)
{
    QList<qsizetype> positions;
    qsizetype from = 0;
    for (const auto& matches : wanted) {
        qsizetype found = -1;
        for (qsizetype index = from; index < lines.size(); ++index) {
            if (matches(lines[index])) {
                found = index;
                break;
            }
        }
        positions << found;
        if (found < 0)
            break;
        from = found + 1;
    }
    return positions;
}

} // namespace

// One test, so that CTest (which runs every test in its own process) starts the agent once.
TEST(OpenCodeProviderRealAgent, MakesItsSessionAtOnceAndReportsAPromptThroughItsErrorPath)
{
    RealOpenCodeAgent agent;
    ASSERT_TRUE(agent.start(45s)) << qPrintable(agent.problem());

    OpenCodeProvider provider(appSession);
    ProviderRecorder recorder(provider);
    QStringList captured;
    provider.onProviderSessionIdUpdated = [&](const QString& id) { captured << id; };
    int done = 0;
    provider.connectToAgent(agent.port(), test::makeTempDir(QStringLiteral("project")), QStringLiteral("Real agent"),
                            [&] { ++done; });
    // No prompt and no screen needed: the provider makes the agent's session itself.
    ASSERT_TRUE(waitFor([&] { return provider.isReady(); }, 20'000)) << "the provider never had a session";
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(provider.isEventStreamConnected());
    ASSERT_TRUE(provider.providerSessionId());
    const QString agentSession = *provider.providerSessionId();
    EXPECT_TRUE(agentSession.startsWith("ses_")) << qPrintable(agentSession);
    EXPECT_EQ(captured, QStringList { agentSession });
    EXPECT_EQ(recorder.lines().value(0), "sessionStarted:" + agentSession + ":startup");

    // A session made elsewhere later (another client) is not taken over.
    OpenCodeHTTPClient client(QStringLiteral("127.0.0.1"), agent.port());
    std::optional<Result<OpenCodeSessionResponse, OpenCodeHTTPError>> created;
    client.createSession([&](auto result) { created.emplace(std::move(result)); });
    ASSERT_TRUE(waitFor([&] { return created.has_value(); }, 15'000));
    ASSERT_TRUE(created->ok()) << qPrintable(created->error().description());

    const QString prompt = QString::fromUtf8("Say h\xc3\xa9llo \xf0\x9f\x98\x80");
    std::optional<Result<Ok, AgentError>> sent;
    provider.sendMessage(prompt, appSession, false, [&](Result<Ok, AgentError> result) { sent.emplace(std::move(result)); });
    ASSERT_TRUE(waitFor([&] { return sent.has_value(); }, 15'000));
    ASSERT_TRUE(sent->ok()) << qPrintable(sent->error().message);

    // Without model credentials the turn ends in the agent's error, then the session goes idle.
    const QList<std::function<bool(const QString&)>> wanted {
        [&](const QString& line) { return line == "userMessage:" + prompt + ":macos:typed"; },
        [](const QString& line) { return line == "ack:processing"; },
        [](const QString& line) { return line == "processingStarted"; },
        [](const QString& line) { return line.startsWith("-:error:") && line.contains(RealOpenCodeAgent::missingModel()); },
        [](const QString& line) { return line == "processingFinished"; },
    };
    const bool finished = waitFor([&] { return !positionsInOrder(recorder.lines(), wanted).contains(-1); }, 30'000);
    EXPECT_TRUE(finished) << qPrintable(recorder.lines().join(u'\n'));
    // Nothing is reported twice: one user message, one start.
    EXPECT_EQ(recorder.lines().filter(QStringLiteral("userMessage:")).size(), 1);
    EXPECT_EQ(recorder.lines().filter(QStringLiteral("sessionStarted:")).size(), 1);
    EXPECT_EQ(provider.providerSessionId(), agentSession);

    provider.stop();
    EXPECT_TRUE(waitFor([&] { return recorder.finished; }));
}

// An agent whose server comes up only after the provider has waited a whole round (a loaded
// machine starting it slowly) is still connected to: the provider says what it waits for and
// keeps trying until the server answers.
TEST(OpenCodeProviderRealAgent, KeepsWaitingForAServerThatStartsLate)
{
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    OpenCodeProviderConfig config;
    config.serverWaitTimeout = 200ms;
    config.serverWaitInterval = 20ms;
    OpenCodeProvider provider(appSession, config);
    ProviderRecorder recorder(provider);
    QList<bool> waiting;
    provider.onWaitingForServer = [&](bool isWaiting) { waiting << isWaiting; };
    int done = 0;
    provider.connectToAgent(port, test::makeTempDir(QStringLiteral("project")), QStringLiteral("Late agent"), [&] { ++done; });

    // A round has passed with nothing listening.
    ASSERT_TRUE(waitFor([&] { return !waiting.isEmpty(); }, 10'000)) << "the provider never said it waits";
    EXPECT_EQ(waiting, QList<bool> { true });
    EXPECT_EQ(done, 0);
    EXPECT_FALSE(provider.isReady());

    RealOpenCodeAgent agent;
    agent.usePort(port);
    ASSERT_TRUE(agent.start(45s)) << qPrintable(agent.problem());
    ASSERT_TRUE(waitFor([&] { return provider.isReady(); }, 30'000)) << qPrintable(recorder.lines().join(u'\n'));
    EXPECT_EQ(waiting, (QList<bool> { true, false }));
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(provider.providerSessionId().value_or(QString()).startsWith("ses_"));
    EXPECT_TRUE(recorder.lines().filter(QStringLiteral(":error:")).isEmpty()) << qPrintable(recorder.lines().join(u'\n'));

    provider.stop();
}

