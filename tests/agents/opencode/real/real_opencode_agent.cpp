/*
 * Runs a real agent server as a child process for tests and ends it again. start() prepares a home
 * folder, environment and port, launches the binary, then polls the server over HTTP until it
 * answers or the time is up. A failure leaves its text in m_problem and returns false; a process
 * already created stays in m_process until stop() or the destructor ends it. Call stop() before
 * another start(), because start() puts a new process into m_process without ending the former
 * one.
 */
#include "real_opencode_agent.h"

#include "agents/opencode/opencode_http_client.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <optional>

namespace zelvio::test {

namespace {

const QString agentBinary = QStringLiteral(ZELVIO_SOURCE_DIR "/node_modules/opencode-linux-x64/bin/opencode");

} // namespace

RealOpenCodeAgent::~RealOpenCodeAgent()
{
    stop();
}

QString RealOpenCodeAgent::missingModel()
{
    return QStringLiteral("zelvio-test/none");
}

bool RealOpenCodeAgent::start(std::chrono::milliseconds answerWithin, const QJsonObject& config)
{
    m_problem.clear();
    if (!QFileInfo(agentBinary).isExecutable()) {
        m_problem = QStringLiteral("The OpenCode binary %1 is missing; run scripts/bootstrap to install the npm assets.")
                        .arg(agentBinary);
        return false;
    }
    const QString home = makeTempDir(QStringLiteral("opencode-home"));
    const QString project = home + QStringLiteral("/project");
    QDir().mkpath(project);
    m_project = project;

    // The XDG folders are set beside HOME because values inherited from the developer's session
    // would otherwise still point at the real folders.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    // An inherited password would reach the server, while the client below is created without one.
    environment.remove(QStringLiteral("OPENCODE_SERVER_PASSWORD"));
    const QJsonObject used = config.isEmpty() ? QJsonObject { { QStringLiteral("model"), missingModel() } } : config;
    environment.insert(QStringLiteral("OPENCODE_CONFIG_CONTENT"), QString::fromUtf8(QJsonDocument(used).toJson(QJsonDocument::Compact)));
    for (const char* flag : { "OPENCODE_DISABLE_MODELS_FETCH", "OPENCODE_DISABLE_AUTOUPDATE", "OPENCODE_DISABLE_SHARE",
                              "OPENCODE_DISABLE_LSP_DOWNLOAD", "OPENCODE_DISABLE_CLAUDE_CODE" })
        environment.insert(QString::fromLatin1(flag), QStringLiteral("1"));

    if (m_chosenPort) {
        m_port = m_chosenPort;
    } else {
        // Port 0 lets the system pick a free port. The probe is destroyed at the end of this
        // block, which releases the port for the agent to bind.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
    }
    m_process = new QProcess;
    m_process->setProcessEnvironment(environment);
    m_process->setWorkingDirectory(project);
    // With both channels merged, the readAll() below puts standard output and error output into
    // the problem text.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(agentBinary, { QStringLiteral("serve"), QStringLiteral("--port"), QString::number(m_port),
                                    QStringLiteral("--hostname"), QStringLiteral("127.0.0.1") });
    if (!m_process->waitForStarted(10'000)) {
        m_problem = QStringLiteral("OpenCode did not start: ") + m_process->errorString();
        return false;
    }

    OpenCodeHTTPClient client(QStringLiteral("127.0.0.1"), m_port);
    std::optional<Result<Ok, OpenCodeHTTPError>> waited;
    client.waitForServer(answerWithin, std::chrono::milliseconds(200),
                         [&](Result<Ok, OpenCodeHTTPError> result) { waited.emplace(std::move(result)); });
    // The outer wait is five seconds longer than the client's own limit, 25 s for an answerWithin
    // of 20 s, so the client's error can arrive before this gives up with "no answer".
    waitFor([&] { return waited.has_value(); }, int(answerWithin.count()) + 5'000);
    if (waited && waited->ok())
        return true;
    m_problem = QStringLiteral("Waiting for OpenCode failed: %1\n%2")
                    .arg(waited ? waited->error().description() : QStringLiteral("no answer"),
                         QString::fromUtf8(m_process->readAll()));
    return false;
}

void RealOpenCodeAgent::stop()
{
    if (!m_process)
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(5'000)) {
        m_process->kill();
        m_process->waitForFinished(5'000);
    }
    delete m_process;
    // The null pointer makes a second stop() return at once, such as the destructor's after an
    // explicit call.
    m_process = nullptr;
}

} // namespace zelvio::test
