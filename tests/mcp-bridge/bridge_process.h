#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace zelvio::bridge::test {

// The environment of a bridge started by a test: the test's own, without any ZELVIO_*
// variable, plus `variables`.
QProcessEnvironment bridgeEnvironment(const std::map<QString, QString>& variables);

// The built ZelvioMCP program on pipes, as an agent starts it.
class BridgeProcess {
public:
    explicit BridgeProcess(const QProcessEnvironment& environment);
    ~BridgeProcess();

    void sendLine(const std::string& line);
    void closeInput();

    // Waits for the next line on standard output and returns it parsed; null on time-out.
    nlohmann::json nextMessage(int timeoutMs = 5000);
    // Waits for the program to end; false on time-out.
    bool waitForExit(int timeoutMs = 5000);

    QProcess& process() { return m_process; }
    // Output received but not yet taken by nextMessage().
    const QByteArray& pendingOutput() const { return m_pending; }

private:
    QProcess m_process;
    QByteArray m_pending;
};

} // namespace zelvio::bridge::test
