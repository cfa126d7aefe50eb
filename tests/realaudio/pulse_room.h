#pragma once

// A room made of sound: a private PulseAudio server (Debian's `pulseaudio`, started here with
// nothing loaded but what this file writes) whose default output and default microphone are
// one null sink and its monitor, so everything played comes back into the microphone. ALSA's
// default device in the test's home goes to it, which is where PortAudio opens its streams.
//
// With `Loop::DelayedInARoom` or `Loop::FarInALongRoom` the output is a second null sink
// instead, carried into the room late and reverberated by the server's own modules, as a
// speaker a little or a long way from the microphone is heard.
//
// A user speaks by playing a WAV into the room; a recorder hears the room as the microphone
// does. Every process started here ends with the room.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace zelvio::test {

// The room as the microphone hears it, 16 kHz mono, from the moment the recorder started.
class RoomRecorder {
public:
    static constexpr int kRate = 16000;

    explicit RoomRecorder(const QProcessEnvironment& environment, const QString& source);
    ~RoomRecorder();

    bool isRunning() const;
    // Reads what has arrived so far; the other calls read only what was taken in.
    void take();
    // Samples heard so far: a position to measure from.
    std::size_t position() const { return m_samples.size(); }
    // Seconds of sound (20 ms frames above a quiet room's level) heard from `from` on.
    double audibleSecondsSince(std::size_t from) const;
    // Where the last audible frame after `from` ends, or `from` when none was heard.
    std::size_t endOfSoundSince(std::size_t from) const;
    // Where the first audible frame after `from` begins, if any.
    std::optional<std::size_t> startOfSoundSince(std::size_t from) const;

    // The level of the quietest 20 ms from `from` on, in dBFS (rms); -200 when none was heard.
    double quietestDbSince(std::size_t from) const;
    // Where the last 20 ms louder than `db` dBFS (rms) after `from` ends, or `from` when none.
    std::size_t endOfLevelSince(std::size_t from, double db) const;

    // How loud `length` samples from `from` are, as one character for a failure's log:
    // '#' audible, ':' faint (above -50 dBFS), '.' the noise floor or silence.
    char levelMark(std::size_t from, std::size_t length) const;

    // Whether anything but exact zeros was heard.
    bool hasNoise() const;

private:
    bool isAudible(std::size_t frame) const;

    QProcess m_process;
    QByteArray m_pending;
    std::vector<float> m_samples;
};

class PulseRoom {
public:
    enum class Loop {
        // The output is the microphone's own sink: what is played is heard at once.
        Direct,
        // The output reaches the room about 150 ms late, reverberating for about half a
        // second.
        DelayedInARoom,
        // A speaker across a long, bare room: heard about 600 ms late, its reverberation
        // above -50 dBFS for about 2 s after the sound ends.
        FarInALongRoom,
    };

    // How loud the room is when nobody speaks: a microphone never hears exact zeros. White
    // noise this many dB below full scale (its RMS about 5 dB lower still).
    static constexpr double kQuietRoomDb = -80.0;
    // A microphone with its gain turned up, or a computer's fan.
    static constexpr double kHummingRoomDb = -70.0;

    // Starts the server under `folder` (a private runtime folder, home and configuration),
    // fills the room with its noise floor and writes `alsaHome`/.asoundrc so that ALSA's
    // default is this server. False with error() when anything did not start.
    bool start(const QString& folder, const QString& alsaHome, Loop loop, double noiseDb = kQuietRoomDb);
    ~PulseRoom();

    QString error() const { return m_error; }
    // The address for PULSE_SERVER, for clients in this process.
    QString serverAddress() const;
    QProcessEnvironment environment() const { return m_environment; }

    // Plays `wavPath` into the room, as a user speaking there; returns once it has played.
    bool say(const QString& wavPath);
    // A recorder of the room as the microphone hears it.
    std::unique_ptr<RoomRecorder> record() const;

private:
    bool runTool(const QString& program, const QStringList& arguments, int timeoutMs);
    // Checks that the speaker is heard in the room.
    bool startLoop();
    bool startNoise(double noiseDb);

    QString m_error;
    QString m_runtime;
    QProcessEnvironment m_environment;
    QProcess m_server;
    QProcess m_noiseSource;
    QProcess m_noisePlayer;
};

// Speech of `text` by a flite voice (its 16 kHz kal16 unless named) as a WAV file in
// `folder`; an empty string when flite failed.
QString fliteWave(const QString& folder, const QString& name, const QString& text, const QString& voice = QStringLiteral("kal16"));

} // namespace zelvio::test
