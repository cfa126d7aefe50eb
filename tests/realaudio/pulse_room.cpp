#include "pulse_room.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <cstring>

namespace zelvio::test {

namespace {

constexpr int kStartTimeoutMs = 15000;
constexpr std::size_t kFrame = RoomRecorder::kRate / 50;
// A quiet room reads as exact zeros on a null sink and a few bits of noise through the
// reverberating pipe; speech and tones are far above this.
constexpr float kAudibleRms = 0.01f;
// The loop's own raw format.
const QStringList loopFormat { QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=22050"),
                               QStringLiteral("--channels=1") };
const QStringList soxLoopFormat { QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"), QStringLiteral("22050"),
                                  QStringLiteral("-e"), QStringLiteral("signed"), QStringLiteral("-b"), QStringLiteral("16"),
                                  QStringLiteral("-c"), QStringLiteral("1") };

bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text) == text.size();
}

QString privateFolder(const QString& path)
{
    QDir().mkpath(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

// RoomRecorder ------------------------------------------------------------------------------

RoomRecorder::RoomRecorder(const QProcessEnvironment& environment, const QString& source)
{
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("parec"),
                    { QStringLiteral("--device=") + source, QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
                      QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20") });
    m_process.waitForStarted(kStartTimeoutMs);
}

RoomRecorder::~RoomRecorder()
{
    stop(m_process);
}

bool RoomRecorder::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

void RoomRecorder::take()
{
    m_pending += m_process.readAllStandardOutput();
    const qsizetype whole = m_pending.size() / qsizetype(sizeof(float));
    const std::size_t from = m_samples.size();
    m_samples.resize(from + std::size_t(whole));
    std::memcpy(m_samples.data() + from, m_pending.constData(), std::size_t(whole) * sizeof(float));
    m_pending.remove(0, whole * qsizetype(sizeof(float)));
}

bool RoomRecorder::isAudible(std::size_t frame) const
{
    double energy = 0.0;
    for (std::size_t n = frame; n < frame + kFrame; ++n)
        energy += double(m_samples[n]) * double(m_samples[n]);
    return std::sqrt(energy / double(kFrame)) > kAudibleRms;
}

double RoomRecorder::audibleSecondsSince(std::size_t from) const
{
    std::size_t frames = 0;
    for (std::size_t at = from; at + kFrame <= m_samples.size(); at += kFrame)
        frames += isAudible(at) ? 1 : 0;
    return double(frames * kFrame) / kRate;
}

std::size_t RoomRecorder::endOfSoundSince(std::size_t from) const
{
    std::size_t end = from;
    for (std::size_t at = from; at + kFrame <= m_samples.size(); at += kFrame) {
        if (isAudible(at))
            end = at + kFrame;
    }
    return end;
}

std::optional<std::size_t> RoomRecorder::startOfSoundSince(std::size_t from) const
{
    for (std::size_t at = from; at + kFrame <= m_samples.size(); at += kFrame) {
        if (isAudible(at))
            return at;
    }
    return std::nullopt;
}

// PulseRoom ---------------------------------------------------------------------------------

bool PulseRoom::start(const QString& folder, const QString& alsaHome, Loop loop)
{
    m_runtime = privateFolder(folder + QStringLiteral("/runtime"));
    const QString home = privateFolder(folder + QStringLiteral("/home"));
    const QString socket = m_runtime + QStringLiteral("/native");

    // Only this file's modules: the protocol on a socket in the private folder (anonymous, as
    // the folder alone keeps other users out, and the application's home has no cookie), the
    // room, and where the output goes.
    QByteArray script = "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket.toLocal8Bit() + "\n"
                        "load-module module-null-sink sink_name=room rate=44100 channels=1\n"
                        "set-default-source room.monitor\n";
    if (loop == Loop::DelayedInARoom)
        script += "load-module module-null-sink sink_name=speaker rate=44100 channels=1\nset-default-sink speaker\n";
    else
        script += "set-default-sink room\n";
    const QString scriptPath = folder + QStringLiteral("/room.pa");
    if (!writeText(scriptPath, script)
        || !writeText(alsaHome + QStringLiteral("/.asoundrc"), "pcm.!default { type pulse }\nctl.!default { type pulse }\n")) {
        m_error = QStringLiteral("could not write the sound server's configuration under ") + folder;
        return false;
    }

    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("HOME"), home);
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    m_environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_runtime);
    m_environment.insert(QStringLiteral("PULSE_STATE_PATH"), home + QStringLiteral("/state"));
    m_environment.insert(QStringLiteral("PULSE_SERVER"), serverAddress());
    // No session bus and no X display to find or start one on.
    m_environment.remove(QStringLiteral("DISPLAY"));
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_runtime + QStringLiteral("/no-bus"));

    // As root the server only warns that it is meant for a user; it runs in the foreground,
    // never exits on its own and takes no real-time priority from a shared machine.
    m_server.setProcessEnvironment(m_environment);
    m_server.setProcessChannelMode(QProcess::ForwardedChannels);
    m_server.start(QStringLiteral("pulseaudio"),
                   { QStringLiteral("--system=false"), QStringLiteral("-n"), QStringLiteral("-F"), scriptPath,
                     QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                     QStringLiteral("--realtime=false"), QStringLiteral("--high-priority=false"),
                     QStringLiteral("--disallow-exit"), QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error") });
    if (!m_server.waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("pulseaudio did not start (run scripts/bootstrap): ") + m_server.errorString();
        return false;
    }
    // Ready when it answers a client.
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!runTool(QStringLiteral("pactl"), { QStringLiteral("info") }, 5000)) {
        if (deadline.hasExpired() || m_server.state() != QProcess::Running) {
            m_error = QStringLiteral("pulseaudio never answered on ") + socket;
            return false;
        }
        m_server.waitForFinished(50);
    }
    return loop == Loop::Direct || startLoop();
}

PulseRoom::~PulseRoom()
{
    stop(m_loopSource);
    stop(m_loopEffect);
    stop(m_loopSink);
    stop(m_server);
}

QString PulseRoom::serverAddress() const
{
    return QStringLiteral("unix:") + m_runtime + QStringLiteral("/native");
}

bool PulseRoom::runTool(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess tool;
    tool.setProcessEnvironment(m_environment);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    // The application under test runs on this thread: it goes on while the tool runs.
    if (!waitFor([&] { return tool.state() == QProcess::NotRunning; }, timeoutMs)) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool PulseRoom::startLoop()
{
    // The speaker's sound, 150 ms late and reverberated, into the room. Small buffers all
    // along, so the pipe adds little delay of its own.
    for (QProcess* process : { &m_loopSource, &m_loopEffect, &m_loopSink }) {
        process->setProcessEnvironment(m_environment);
        process->setProcessChannelMode(QProcess::SeparateChannels);
    }
    m_loopSource.setStandardOutputProcess(&m_loopEffect);
    m_loopEffect.setStandardOutputProcess(&m_loopSink);
    m_loopSink.start(QStringLiteral("pacat"), QStringList { QStringLiteral("--playback"), QStringLiteral("--device=room"),
                                                            QStringLiteral("--latency-msec=20") } + loopFormat);
    m_loopEffect.start(QStringLiteral("sox"), QStringList { QStringLiteral("-q"), QStringLiteral("--buffer"), QStringLiteral("512") }
                                                  + soxLoopFormat + QStringList { QStringLiteral("-") } + soxLoopFormat
                                                  + QStringList { QStringLiteral("-"), QStringLiteral("delay"), QStringLiteral("0.15"),
                                                                  QStringLiteral("reverb"), QStringLiteral("50"), QStringLiteral("50"),
                                                                  QStringLiteral("60") });
    m_loopSource.start(QStringLiteral("parec"), QStringList { QStringLiteral("--device=speaker.monitor"),
                                                              QStringLiteral("--latency-msec=20") } + loopFormat);
    for (QProcess* process : { &m_loopSink, &m_loopEffect, &m_loopSource }) {
        if (!process->waitForStarted(kStartTimeoutMs)) {
            m_error = QStringLiteral("the loop from speaker to room did not start: ") + process->program() + QLatin1Char(' ')
                + process->errorString();
            return false;
        }
    }

    // The loop carries sound: a tone on the speaker is heard in the room.
    const QString tone = QFileInfo(m_runtime).dir().absoluteFilePath(QStringLiteral("tone.wav"));
    if (!runTool(QStringLiteral("sox"), { QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"), QStringLiteral("-c"),
                                          QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), tone,
                                          QStringLiteral("synth"), QStringLiteral("0.2"), QStringLiteral("sine"), QStringLiteral("880") },
                 10000)) {
        m_error = QStringLiteral("sox could not make a test tone");
        return false;
    }
    std::unique_ptr<RoomRecorder> room = record();
    if (!runTool(QStringLiteral("paplay"), { QStringLiteral("--device=speaker"), tone }, 10000)) {
        m_error = QStringLiteral("paplay could not play on the speaker");
        return false;
    }
    const bool heard = waitFor([&] {
        room->take();
        return room->audibleSecondsSince(0) >= 0.1;
    }, 10000);
    if (!heard)
        m_error = QStringLiteral("a tone played on the speaker never reached the room");
    return heard;
}

bool PulseRoom::say(const QString& wavPath)
{
    return runTool(QStringLiteral("paplay"), { QStringLiteral("--device=room"), wavPath }, 30000);
}

std::unique_ptr<RoomRecorder> PulseRoom::record() const
{
    return std::make_unique<RoomRecorder>(m_environment, QStringLiteral("room.monitor"));
}

QString fliteWave(const QString& folder, const QString& name, const QString& text)
{
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".wav");
    QProcess flite;
    flite.start(QStringLiteral("flite"), { QStringLiteral("-voice"), QStringLiteral("kal16"), QStringLiteral("-t"), text, QStringLiteral("-o"), path });
    if (!flite.waitForFinished(30000) || flite.exitCode() != 0 || !QFile::exists(path))
        return QString();
    return path;
}

} // namespace zelvio::test
