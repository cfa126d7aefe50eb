#include "pulse_room.h"

#include "test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace zelvio::test {

namespace {

constexpr int kStartTimeoutMs = 15000;
constexpr std::size_t kFrame = RoomRecorder::kRate / 50;
// A quiet room reads as exact zeros on a null sink; speech and tones are far above this
// (-40 dBFS), a reverberation's last whisper below it.
constexpr float kAudibleRms = 0.01f;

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

char RoomRecorder::levelMark(std::size_t from, std::size_t length) const
{
    float peak = 0.0f;
    for (std::size_t n = from; n < std::min(from + length, m_samples.size()); ++n)
        peak = std::max(peak, std::abs(m_samples[n]));
    bool audible = false;
    for (std::size_t at = from; at + kFrame <= std::min(from + length, m_samples.size()); at += kFrame)
        audible = audible || isAudible(at);
    return audible ? '#' : peak > 3e-3f ? ':' : '.';
}

bool RoomRecorder::hasNoise() const
{
    return std::any_of(m_samples.begin(), m_samples.end(), [](float sample) { return sample != 0.0f; });
}

double RoomRecorder::audibleSecondsSince(std::size_t from) const
{
    std::size_t frames = 0;
    for (std::size_t at = from; at + kFrame <= m_samples.size(); at += kFrame)
        frames += isAudible(at) ? 1 : 0;
    return double(frames * kFrame) / kRate;
}

namespace {

double rmsDb(const std::vector<float>& samples, std::size_t frame)
{
    double energy = 0.0;
    for (std::size_t n = frame; n < frame + kFrame; ++n)
        energy += double(samples[n]) * double(samples[n]);
    return 10.0 * std::log10(std::max(energy / double(kFrame), 1e-20));
}

} // namespace

double RoomRecorder::quietestDbSince(std::size_t from) const
{
    double quietest = 0.0;
    bool heard = false;
    for (std::size_t at = from; at + kFrame <= m_samples.size(); at += kFrame) {
        quietest = heard ? std::min(quietest, rmsDb(m_samples, at)) : rmsDb(m_samples, at);
        heard = true;
    }
    return heard ? quietest : -200.0;
}

std::size_t RoomRecorder::endOfLevelSince(std::size_t from, double db) const
{
    std::size_t end = from;
    for (std::size_t at = from; at + kFrame <= m_samples.size(); at += kFrame) {
        if (rmsDb(m_samples, at) > db)
            end = at + kFrame;
    }
    return end;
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

bool PulseRoom::start(const QString& folder, const QString& alsaHome, Loop loop, double noiseDb)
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
    if (loop != Loop::Direct) {
        // The speaker's sound reaches the room through a reverberation (swh's gverb) and a
        // loopback that holds its delay. DelayedInARoom: a 20 m room, 0.6 s, the dry sound at
        // full level, reflections 15 dB and the tail 20 dB below it; measured with two
        // recorders, heard 150 ms late, its reverberation 50 dB down 0.6 s after the sound
        // ends. FarInALongRoom: an 80 m room, 5 s, reflections 8 dB and the tail 6 dB down, 600 ms
        // late: the room stays above -50 dBFS for about 2 s after the sound ends.
        const bool isLong = loop == Loop::FarInALongRoom;
        script += QByteArray("load-module module-null-sink sink_name=speaker rate=44100 channels=1\n"
                             "load-module module-ladspa-sink sink_name=reverb sink_master=room plugin=gverb_1216 label=gverb control=")
            + (isLong ? "80,5,0.2,0.75,0,-8,-6" : "20,0.6,0.5,0.75,0,-15,-20")
            + " channels=2\n"
              "load-module module-loopback source=speaker.monitor sink=reverb latency_msec="
            + (isLong ? "590" : "140")
            + " source_dont_move=true sink_dont_move=true\n"
              "set-default-sink speaker\n";
    } else {
        script += "set-default-sink room\n";
    }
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
    return startNoise(noiseDb) && (loop == Loop::Direct || startLoop());
}

PulseRoom::~PulseRoom()
{
    stop(m_noisePlayer);
    stop(m_noiseSource);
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
    const QString tone = QFileInfo(m_runtime).dir().absoluteFilePath(QStringLiteral("tone.wav"));
    if (!runTool(QStringLiteral("sox"), { QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"), QStringLiteral("-c"),
                                          QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), tone,
                                          QStringLiteral("synth"), QStringLiteral("0.2"), QStringLiteral("sine"), QStringLiteral("880") },
                 10000)) {
        m_error = QStringLiteral("sox could not make a test tone");
        return false;
    }
    // The loop carries sound: a tone on the speaker is heard in the room. The recorder and
    // the loopback each begin taking sound a moment after they start, so the tone plays
    // until the room has heard it.
    std::unique_ptr<RoomRecorder> room = record();
    if (!waitFor([&] {
            room->take();
            return room->position() > 0;
        }, kStartTimeoutMs)) {
        m_error = QStringLiteral("parec never recorded the room");
        return false;
    }
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        if (!runTool(QStringLiteral("paplay"), { QStringLiteral("--device=speaker"), tone }, 10000)) {
            m_error = QStringLiteral("paplay could not play on the speaker");
            return false;
        }
        const bool heard = waitFor([&] {
            room->take();
            return room->audibleSecondsSince(0) >= 0.1;
        }, 1000);
        if (heard)
            return true;
    }
    m_error = QStringLiteral("a tone played on the speaker never reached the room");
    return false;
}

bool PulseRoom::startNoise(double noiseDb)
{
    // sox makes the noise as fast as the room takes it, for longer than any test runs.
    const QStringList raw { QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=16000"),
                            QStringLiteral("--channels=1") };
    for (QProcess* process : { &m_noiseSource, &m_noisePlayer })
        process->setProcessEnvironment(m_environment);
    m_noiseSource.setStandardOutputProcess(&m_noisePlayer);
    m_noisePlayer.start(QStringLiteral("pacat"), QStringList { QStringLiteral("--playback"), QStringLiteral("--device=room") } + raw);
    m_noiseSource.start(QStringLiteral("sox"),
                        { QStringLiteral("-q"), QStringLiteral("-n"), QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"),
                          QStringLiteral("16000"), QStringLiteral("-e"), QStringLiteral("signed"), QStringLiteral("-b"),
                          QStringLiteral("16"), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-"), QStringLiteral("synth"),
                          QStringLiteral("3600"), QStringLiteral("whitenoise"), QStringLiteral("gain"), QString::number(noiseDb) });
    if (!m_noisePlayer.waitForStarted(kStartTimeoutMs) || !m_noiseSource.waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("the room's noise did not start");
        return false;
    }
    // The room hums before anyone listens.
    std::unique_ptr<RoomRecorder> room = record();
    if (!waitFor([&] {
            room->take();
            return room->hasNoise();
        }, kStartTimeoutMs)) {
        m_error = QStringLiteral("the room's noise never reached the microphone");
        return false;
    }
    return true;
}

bool PulseRoom::say(const QString& wavPath)
{
    return runTool(QStringLiteral("paplay"), { QStringLiteral("--device=room"), wavPath }, 30000);
}

std::unique_ptr<RoomRecorder> PulseRoom::record() const
{
    return std::make_unique<RoomRecorder>(m_environment, QStringLiteral("room.monitor"));
}

QString fliteWave(const QString& folder, const QString& name, const QString& text, const QString& voice)
{
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".wav");
    QProcess flite;
    flite.start(QStringLiteral("flite"), { QStringLiteral("-voice"), voice, QStringLiteral("-t"), text, QStringLiteral("-o"), path });
    if (!flite.waitForFinished(30000) || flite.exitCode() != 0 || !QFile::exists(path))
        return QString();
    return path;
}

} // namespace zelvio::test
