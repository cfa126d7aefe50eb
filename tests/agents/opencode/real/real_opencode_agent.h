#pragma once

#include <QJsonObject>
#include <QString>
#include <chrono>

class QProcess;

namespace zelvio::test {

// The real OpenCode agent (the pinned npm binary) serving on a free loopback port, in a private
// home so that it writes nothing real. It needs no model credentials: without a config it is
// told to use a model that does not exist, so a prompt ends in its error path at once instead
// of reaching the network; with one (a scripted model service on loopback, say) it uses that.
// The config is handed over in OPENCODE_CONFIG_CONTENT: a config file in its config folder
// makes it install packages for that folder first, which never ends offline.
class RealOpenCodeAgent {
public:
    RealOpenCodeAgent() = default;
    ~RealOpenCodeAgent();
    RealOpenCodeAgent(const RealOpenCodeAgent&) = delete;
    RealOpenCodeAgent& operator=(const RealOpenCodeAgent&) = delete;

    // Starts the agent and waits until its server answers. On failure problem() says why.
    bool start(std::chrono::milliseconds answerWithin, const QJsonObject& config = {});
    void stop();
    // The port the next start() serves on, instead of a free one it picks itself.
    void usePort(quint16 port) { m_chosenPort = port; }

    quint16 port() const { return m_port; }
    // The folder it runs in, an empty project of its own.
    const QString& projectFolder() const { return m_project; }
    const QString& problem() const { return m_problem; }
    // The model the agent is told to use; its error messages name it.
    static QString missingModel();

private:
    QProcess* m_process = nullptr;
    quint16 m_port = 0;
    quint16 m_chosenPort = 0;
    QString m_problem;
    QString m_project;
};

} // namespace zelvio::test
