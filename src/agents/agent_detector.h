#pragma once

#include "core/agent_provider_type.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace zelvio {

// One coding-agent program found on this machine.
struct DetectedAgent {
    AgentProviderType id = AgentProviderType::ClaudeCode;
    AgentProviderType type = AgentProviderType::ClaudeCode;
    QString path;
    // The first line of its "--version" answer.
    std::optional<QString> version;

    bool operator==(const DetectedAgent&) const = default;
};

struct AgentDetectorConfig {
    // Empty: the user's home folder.
    QString homeDir;
    // Searched after the folders in the home folder, in this order.
    QStringList systemFolders { QStringLiteral("/usr/local/bin"), QStringLiteral("/opt/homebrew/bin"),
                                QStringLiteral("/usr/bin") };
    // Searched last; none: the folders of this process's PATH.
    std::optional<QStringList> pathFolders;
    // A version query that takes longer is abandoned (the program is killed).
    std::chrono::milliseconds probeTimeout { 5000 };
};

// Finds the Claude Code and OpenCode programs and asks each for its version. The search and
// the version queries run on a worker thread; the results are published on the main thread.
class AgentDetector : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<zelvio::DetectedAgent> installedAgents READ installedAgents NOTIFY installedAgentsChanged)
    Q_PROPERTY(bool isDetecting READ isDetecting NOTIFY isDetectingChanged)

public:
    explicit AgentDetector(AgentDetectorConfig config = {}, QObject* parent = nullptr);
    ~AgentDetector() override;

    // The last detection's result: Claude Code first, at most one entry per kind; empty
    // while a detection runs.
    const QList<DetectedAgent>& installedAgents() const { return m_installedAgents; }
    bool isDetecting() const { return m_activeRuns > 0; }
    // The path of the detected agent of that kind; while a detection runs, the path it will
    // find.
    std::optional<QString> executablePath(AgentProviderType type) const;

    // Starts a detection and returns at once; `done` runs on the main thread once this
    // run's result is published (not when the detector is destroyed first). When runs
    // overlap, the newest one's result is the one kept.
    void detectAgents(std::function<void()> done = {});

    // The folders searched, in order (the user's folders, the system's, then PATH).
    static QStringList candidateFolders(const AgentDetectorConfig& config);
    // The first executable file named `name` in those folders. Safe on any thread.
    static std::optional<QString> findExecutable(const QString& name, const AgentDetectorConfig& config);
    // Runs the program and returns the first line of its trimmed output, or nothing when it
    // cannot start, fails, prints nothing or no UTF-8, or outlasts `timeout`. Blocks: only
    // for worker threads.
    static std::optional<QString> runProcess(const QString& executable, const QStringList& arguments,
                                             std::chrono::milliseconds timeout);

signals:
    void installedAgentsChanged();
    void isDetectingChanged();

private:
    void publish(quint64 run, const QList<DetectedAgent>& agents);

    AgentDetectorConfig m_config;
    QList<DetectedAgent> m_installedAgents;
    int m_activeRuns = 0;
    quint64 m_lastRun = 0;
};

} // namespace zelvio
