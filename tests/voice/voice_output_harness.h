#pragma once

#include "doubles/file_audio_backend.h"
#include "platform/audio/manual_audio_clock.h"
#include "state/cloud_settings_service.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace zelvio {
class SpeechRecognizer;
}

namespace zelvio::test {

// A file-backed sound card whose clock the test moves: the output (44.1 kHz mono unless
// told otherwise) is collected into `recorded`, and the synced settings live in memory.
class OutputHarness {
public:
    explicit OutputHarness(audio::AudioFormat output = { 44100, 1 }, const QString& inputPath = QString());

    // Opens the output the way an engine start does; false when it did not open.
    bool startOutput();
    // Moves audio time on in small steps, handling events and collecting the output, until
    // `done` holds or `maxSeconds` of audio have passed.
    bool pumpUntil(const std::function<bool()>& done, double maxSeconds = 10.0);
    void pump(double seconds) { pumpUntil([] { return false; }, seconds); }

    // The collected output from its first audible sample on (empty when all silent).
    std::vector<float> audibleOutput() const;

    std::shared_ptr<audio::ManualAudioClock> clock = std::make_shared<audio::ManualAudioClock>();
    std::shared_ptr<audio::FileAudioBackend> backend;
    CloudSettingsService settings { nullptr, std::nullopt, true, true };
    std::vector<float> recorded;
};

// The session's language variables for one test: LC_ALL as set, LANGUAGE cleared, both put
// back at the end. setenv is not safe against getenv on another thread, so the variables
// change only while the speech engine (which reads them when it starts) is idle; a test
// starts no other engine work while it changes them.
class ScopedLanguageEnvironment {
public:
    ScopedLanguageEnvironment();
    ~ScopedLanguageEnvironment();
    void set(const char* lcAll);

private:
    QByteArray m_all;
    QByteArray m_language;
};

// Collects the log lines of the process while it exists, debug lines of `debugCategories`
// included ("ai.zelvio.VoiceServices", ...).
class LogCapture {
public:
    explicit LogCapture(const QStringList& debugCategories = {});
    ~LogCapture();
    int count(const QString& line) const;
    QStringList lines() const;
};

// A WAV file of silence under the test home: the microphone of a capture under test.
QString silentInputFile(double seconds = 1.0);

// The loaded PocketSphinx recogniser of this run (loaded once); null without a model.
std::shared_ptr<SpeechRecognizer> loadedRecognizer();

// Frames from `from` to the last sample louder than `threshold`.
std::size_t audibleLength(const std::vector<float>& samples, float threshold = 1e-4f);
float peakOf(const std::vector<float>& samples);

} // namespace zelvio::test
