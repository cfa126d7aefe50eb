#pragma once

#include <QString>
#include <chrono>

class QProcess;

namespace zelvio::test {

// The real OpenCode agent (the pinned npm binary) serving on a free loopback port, in a private
// home so that it writes nothing real. It needs no model credentials: it is told to use a model
// that does not exist, so a prompt ends in its error path at once instead of reaching the
// network.
class RealOpenCodeAgent {
public:
    RealOpenCodeAgent() = default;
    ~RealOpenCodeAgent();
    RealOpenCodeAgent(const RealOpenCodeAgent&) = delete;
    RealOpenCodeAgent& operator=(const RealOpenCodeAgent&) = delete;

    // Starts the agent and waits until its server answers. On failure problem() says why.
    bool start(std::chrono::milliseconds answerWithin);
    void stop();

    quint16 port() const { return m_port; }
    const QString& problem() const { return m_problem; }
    // The model the agent is told to use; its error messages name it.
    static QString missingModel();

private:
    QProcess* m_process = nullptr;
    quint16 m_port = 0;
    QString m_problem;
};

} // namespace zelvio::test
