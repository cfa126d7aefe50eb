/*
 * Looks for each known program in an ordered list of folders, asks those it finds for a version
 * and publishes the list through signals. detectAgents() empties the list and gives a pool thread
 * a copy of the configuration; that thread uses the static search and process helpers, which touch
 * no members, then posts to the main thread, where publish() stores the list. The members have no
 * lock, so detectAgents() belongs on the main thread too.
 */
#include "agents/agent_detector.h"

#include "core/log_categories.h"
#include "core/main_thread.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QRunnable>
#include <QStringDecoder>
#include <QThreadPool>

#include <algorithm>

namespace zelvio {

namespace {

struct AgentKind {
    AgentProviderType type;
    const char* programName;
    const char* logName;
};

// Detection walks this table from the top, so its order is also the order of the published list.
constexpr AgentKind agentKinds[] = {
    { AgentProviderType::ClaudeCode, "claude", "Claude Code" },
    { AgentProviderType::OpenCode, "opencode", "OpenCode" },
};

// Every installed Node version's bin folder, newest version first.
QStringList nvmFolders(const QString& home)
{
    QDir versions(home + QStringLiteral("/.nvm/versions/node"));
    QStringList names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Numeric mode compares runs of digits as numbers: v20.1.0 comes before v9.11.0 here, where
    // plain text order would put v9.11.0 first.
    QCollator collator;
    collator.setNumericMode(true);
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) { return collator.compare(a, b) > 0; });
    QStringList folders;
    for (const QString& name : names)
        folders << versions.filePath(name) + QStringLiteral("/bin");
    return folders;
}

} // namespace

AgentDetector::AgentDetector(AgentDetectorConfig config, QObject* parent)
    : QObject(parent), m_config(std::move(config))
{
}

AgentDetector::~AgentDetector() = default;

std::optional<QString> AgentDetector::executablePath(AgentProviderType type) const
{
    for (const DetectedAgent& agent : m_installedAgents) {
        if (agent.type == type)
            return agent.path;
    }
    // While a detection runs (sessions restored at start) the list is empty: the same search,
    // without the version query, still names the program the detection will find.
    for (const AgentKind& kind : agentKinds) {
        if (kind.type == type)
            return findExecutable(QString::fromLatin1(kind.programName), m_config);
    }
    return std::nullopt;
}

QStringList AgentDetector::candidateFolders(const AgentDetectorConfig& config)
{
    const QString home = config.homeDir.isEmpty() ? QDir::homePath() : config.homeDir;
    QStringList folders { home + QStringLiteral("/.local/bin"), home + QStringLiteral("/.opencode/bin"),
                          home + QStringLiteral("/.npm-global/bin"), home + QStringLiteral("/.bun/bin") };
    folders += nvmFolders(home);
    folders += config.systemFolders;
    // A list that is set but empty adds no folders; only an unset one falls back to the
    // environment.
    if (config.pathFolders)
        folders += *config.pathFolders;
    else
        folders += qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return folders;
}

std::optional<QString> AgentDetector::findExecutable(const QString& name, const AgentDetectorConfig& config)
{
    for (const QString& folder : candidateFolders(config)) {
        const QFileInfo candidate(folder + QLatin1Char('/') + name);
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.absoluteFilePath();
    }
    return std::nullopt;
}

std::optional<QString> AgentDetector::runProcess(const QString& executable, const QStringList& arguments,
                                                 std::chrono::milliseconds timeout)
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    // With the null device as input, a program that reads its input gets end of file at once
    // instead of waiting until the timeout.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(executable, arguments, QIODevice::ReadOnly);
    // The timeout applies to starting and to finishing separately: with 5000 ms the call can block
    // for about 10 s, plus up to 1 s after a kill.
    if (!process.waitForStarted(int(timeout.count())))
        return std::nullopt;
    if (!process.waitForFinished(int(timeout.count()))) {
        process.kill();
        process.waitForFinished(1000);
        qCWarning(lcAgentDetector, "%s %s did not answer in time", qPrintable(executable), qPrintable(arguments.join(u' ')));
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts lazily: storing its result as a QString runs the conversion, and until
    // then hasError() has nothing to report.
    const QString output = decoder.decode(process.readAllStandardOutput());
    if (decoder.hasError())
        return std::nullopt;
    // Trimming first keeps leading blank lines from becoming the answer: "\n1.2.3\r\nmore" gives
    // "1.2.3", the second trim removing the carriage return.
    const QString trimmed = output.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed.section(QLatin1Char('\n'), 0, 0).trimmed();
}

void AgentDetector::detectAgents(std::function<void()> done)
{
    const quint64 run = ++m_lastRun;
    ++m_activeRuns;
    if (m_activeRuns == 1)
        emit isDetectingChanged();
    m_installedAgents.clear();
    emit installedAgentsChanged();

    QThreadPool::globalInstance()->start([self = QPointer(this), config = m_config, run, done = std::move(done)] {
        QList<DetectedAgent> found;
        for (const AgentKind& kind : agentKinds) {
            const auto path = findExecutable(QString::fromLatin1(kind.programName), config);
            if (!path)
                continue;
            DetectedAgent agent;
            agent.id = kind.type;
            agent.type = kind.type;
            agent.path = *path;
            // A failed query leaves the version unset, but the agent is still listed.
            agent.version = runProcess(*path, { QStringLiteral("--version") }, config.probeTimeout);
            found.append(agent);
        }
        // Posted to the application object, which outlives every detector: the detector may
        // be destroyed while this thread runs.
        postToMainThread([self, run, found, done] {
            // Tested here rather than on the worker: the detector lives on the main thread, so it
            // cannot go between this test and the call below.
            if (!self)
                return;
            self->publish(run, found);
            if (done)
                done();
        });
    });
}

// When runs 1 and 2 overlap, run 1's list is dropped whichever ends first, yet its end still
// lowers the count, so isDetecting() stays true until both have ended.
void AgentDetector::publish(quint64 run, const QList<DetectedAgent>& agents)
{
    --m_activeRuns;
    if (run == m_lastRun) {
        m_installedAgents = agents;
        QStringList names;
        for (const DetectedAgent& agent : agents) {
            for (const AgentKind& kind : agentKinds) {
                if (kind.type == agent.type)
                    names << QString::fromLatin1(kind.logName);
            }
        }
        qCInfo(lcAgentDetector, "Detected: %s", qPrintable(names.join(QStringLiteral(", "))));
        emit installedAgentsChanged();
    }
    if (m_activeRuns == 0)
        emit isDetectingChanged();
}

} // namespace zelvio
