/*
 * Runs the bridge program as a child process and exchanges text lines with it over its standard
 * input and output. Received bytes gather in m_pending, from which nextMessage() cuts one line per
 * call, while waitForExit() adds whatever is left. The waiting calls drive QProcess themselves, so
 * no event loop is needed.
 */
#include "bridge_process.h"

#include <QDeadlineTimer>

namespace zelvio::bridge::test {

QProcessEnvironment bridgeEnvironment(const std::map<QString, QString>& variables)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& key : environment.keys()) {
        if (key.startsWith(QStringLiteral("ZELVIO_")))
            environment.remove(key);
    }
    // Inserted after the removal, so ZELVIO_ variables the test asks for survive.
    for (const auto& [key, value] : variables)
        environment.insert(key, value);
    return environment;
}

BridgeProcess::BridgeProcess(const QProcessEnvironment& environment)
{
    m_process.setProcessEnvironment(environment);
    m_process.start(QStringLiteral(ZELVIO_MCP_BINARY), {});
    m_process.waitForStarted(5000);
}

BridgeProcess::~BridgeProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
}

void BridgeProcess::sendLine(const std::string& line)
{
    m_process.write(QByteArray::fromStdString(line + "\n"));
    m_process.waitForBytesWritten(5000);
}

void BridgeProcess::closeInput()
{
    m_process.closeWriteChannel();
}

nlohmann::json BridgeProcess::nextMessage(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Buffered lines come first, before the deadline and exit checks, so output of an ended
        // program can still be read.
        const qsizetype end = m_pending.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            // Exceptions are off: a line that is not JSON gives a discarded value, not null.
            return nlohmann::json::parse(line.toStdString(), nullptr, false);
        }
        if (deadline.hasExpired())
            return nullptr;
        if (m_process.state() == QProcess::NotRunning && m_process.bytesAvailable() == 0)
            return nullptr;
        m_process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        m_pending += m_process.readAllStandardOutput();
    }
}

bool BridgeProcess::waitForExit(int timeoutMs)
{
    // waitForFinished() returns false for a process that has already ended, hence the state check
    // first.
    const bool finished = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    m_pending += m_process.readAllStandardOutput();
    return finished;
}

} // namespace zelvio::bridge::test
