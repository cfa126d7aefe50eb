/*
 * Makes the 16 kHz mono test signals for speech recognition and scores the text that comes back.
 * Synthesised speech goes from an external program through a temporary WAV file, the WAV reader,
 * the resampler and padding into a cache shared by both synthesisers. Noise, tones and clicks are
 * computed directly, and the seeded generators repeat their samples for the same seed. The mixer
 * scales noise against speech, and the word functions split texts and count the differences
 * between them.
 */
#include "flite_speech.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <random>

namespace zelvio::test {

namespace {

constexpr int kRate = 16000;

std::vector<float> resampleLinear(const std::vector<float>& in, int fromRate)
{
    // A rate of zero or less gives no usable step to divide by, so such input passes through
    // unchanged.
    if (fromRate == kRate || fromRate <= 0 || in.empty())
        return in;
    // Input samples per output sample: 8000 Hz gives 0.5, so 100 samples become 200 and output 3
    // lies at position 1.5, halfway between inputs 1 and 2.
    const double step = double(fromRate) / kRate;
    std::vector<float> out(size_t(in.size() / step));
    for (size_t i = 0; i < out.size(); ++i) {
        const double position = i * step;
        const size_t index = size_t(position);
        const double fraction = position - index;
        // Past the last input sample there is no neighbour to blend with, so that sample is held.
        const float next = index + 1 < in.size() ? in[index + 1] : in[index];
        out[i] = float(in[index] * (1.0 - fraction) + next * fraction);
    }
    return out;
}

} // namespace

// Walks the chunks in file order, taking the format from "fmt " and returning at the first "data".
// The sample rate is written as soon as "fmt " is read, even if the data is then refused, and
// stays untouched when there is no such chunk.
std::vector<float> readPcm16Wave(const QByteArray& file, int* sampleRate)
{
    if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE")
        return {};
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(file.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(file.constData() + at); };
    int channels = 0;
    int bits = 0;
    qsizetype at = 12;
    while (at + 8 <= file.size()) {
        const QByteArray id = file.mid(at, 4);
        const qsizetype size = u32(at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt " && size >= 16) {
            channels = u16(body + 2);
            *sampleRate = int(u32(body + 4));
            bits = u16(body + 14);
        } else if (id == "data") {
            // Channels and bits start at zero, so a data chunk that comes before its format is
            // refused too.
            if (channels != 1 || bits != 16)
                return {};
            // A declared size larger than the file is cut to the bytes present, and an odd last
            // byte is dropped.
            const qsizetype count = std::min<qsizetype>(size, file.size() - body) / 2;
            std::vector<float> samples(static_cast<size_t>(count));
            for (qsizetype i = 0; i < count; ++i)
                samples[size_t(i)] = qint16(u16(body + 2 * i)) / 32768.0f;
            return samples;
        }
        // RIFF chunks are padded to even length without counting the pad byte: a chunk of size 5
        // is followed by the next one 6 bytes on.
        at = body + size + (size & 1);
    }
    return {};
}

std::optional<std::vector<float>> fliteSpeech(const QString& text)
{
    return fliteSpeech(text, QStringLiteral("kal16"), 1.0);
}

namespace {

// Speech a synthesiser program writes to a WAV file (`wavArgument` stands for the file's path
// among `arguments`), at the test rate with a breath of silence on both sides, as a
// voice-activity detector would cut it. Each rendering is made once per run.
std::optional<std::vector<float>> renderedSpeech(const QString& program, QStringList arguments, const QString& wavArgument)
{
    static std::mutex mutex;
    static std::map<QString, std::vector<float>> cache;
    // Held while the program runs as well, so concurrent callers render one after another and a
    // second request for the same speech finds the first one's result.
    std::lock_guard lock(mutex);
    // Built before the placeholder is replaced; with the temporary path in it, the key would
    // differ on each call and nothing would be found again.
    const QString key = program + QLatin1Char('|') + arguments.join(QLatin1Char('|'));
    if (auto found = cache.find(key); found != cache.end())
        return found->second;
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        return std::nullopt;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("speech.wav"));
    for (QString& argument : arguments) {
        if (argument == wavArgument)
            argument = path;
    }
    QProcess process;
    process.start(executable, arguments);
    // A program that does not start, runs beyond 20 seconds or reports an error gives no speech.
    // Failures are not cached, so the next call tries again.
    if (!process.waitForFinished(20000) || process.exitCode() != 0) {
        qWarning() << program << "failed:" << process.errorString() << process.readAllStandardError();
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    int rate = 0;
    const std::vector<float> samples = resampleLinear(readPcm16Wave(file.readAll(), &rate), rate);
    if (samples.empty())
        return std::nullopt;
    // A quarter of a second, 4000 zero samples, goes on each side, and the cache keeps the padded
    // form.
    std::vector<float> padded(kRate / 4, 0.0f);
    padded.insert(padded.end(), samples.begin(), samples.end());
    padded.insert(padded.end(), kRate / 4, 0.0f);
    cache[key] = padded;
    return padded;
}

const QString kWavPlace = QStringLiteral("<wav>");

} // namespace

std::optional<std::vector<float>> fliteSpeech(const QString& text, const QString& voice, double durationStretch)
{
    QStringList arguments{QStringLiteral("-voice"), voice};
    // The voice's own rate passes no option, so it shares its cache entry with the one-argument
    // overload when the voice is kal16.
    if (durationStretch != 1.0)
        arguments << QStringLiteral("--setf") << QStringLiteral("duration_stretch=%1").arg(durationStretch);
    arguments << QStringLiteral("-t") << text << QStringLiteral("-o") << kWavPlace;
    return renderedSpeech(QStringLiteral("flite"), arguments, kWavPlace);
}

std::vector<float> silence(double seconds)
{
    return std::vector<float>(size_t(seconds * kRate), 0.0f);
}

std::vector<float> whiteNoise(double seconds, float amplitude, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
    std::vector<float> samples(size_t(seconds * kRate));
    for (float& sample : samples)
        sample = distribution(generator);
    return samples;
}

std::vector<float> pinkNoise(double seconds, float amplitude, unsigned seed)
{
    // Paul Kellet's economy filter over white noise.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    std::vector<float> samples(size_t(seconds * kRate));
    // Three low-pass filters with different memories add up to the falling spectrum. They start at
    // zero, and the slowest needs about 425 samples (1 / 0.00235) to build up.
    float b0 = 0, b1 = 0, b2 = 0;
    for (float& sample : samples) {
        const float w = white(generator);
        b0 = 0.99765f * b0 + w * 0.0990460f;
        b1 = 0.96300f * b1 + w * 0.2965164f;
        b2 = 0.57000f * b2 + w * 1.0526913f;
        sample = (b0 + b1 + b2 + w * 0.1848f) * 0.25f * amplitude;
    }
    return samples;
}

std::vector<float> sineMelody(double seconds, float amplitude)
{
    return sineMelody(seconds, amplitude, 1.0, 0.25);
}

std::vector<float> sineMelody(double seconds, float amplitude, double pitch, double noteSeconds, double vibrato)
{
    static constexpr double kNotes[] = {523.25, 659.25, 783.99, 659.25, 587.33, 698.46, 880.0, 392.0};
    std::vector<float> samples(size_t(seconds * kRate));
    // At least one sample, because the length divides below.
    const auto noteLength = std::max<size_t>(1, size_t(noteSeconds * kRate));
    double phase = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const size_t note = i / noteLength;
        const double frequency = pitch * kNotes[note % std::size(kNotes)]
            * (1.0 + vibrato * std::sin(2.0 * M_PI * 5.5 * double(i) / kRate));
        const double inNote = double(i % noteLength) / noteLength;
        // Rises over the first 5% of a note and falls over the last 5%, which is 12.5 ms each for
        // a quarter-second note, so notes join without clicks.
        const double envelope = std::min(1.0, std::min(inNote, 1.0 - inNote) * 20.0); // soft edges
        samples[i] = float(amplitude * envelope * std::sin(phase));
        // Phase is accumulated rather than computed from time, so a change of frequency, by note
        // or by vibrato, never makes the wave jump. Wrapping keeps it small and precise.
        phase = std::fmod(phase + 2.0 * M_PI * frequency / kRate, 2.0 * M_PI);
    }
    return samples;
}

std::optional<std::vector<float>> espeakSpeech(const QString& text, const QString& voice)
{
    // The "--" ends the options, so a text that begins with a dash is still spoken.
    return renderedSpeech(QStringLiteral("espeak-ng"),
                          {QStringLiteral("-v"), voice, QStringLiteral("-w"), kWavPlace, QStringLiteral("--"), text}, kWavPlace);
}

std::vector<float> keyboardClicks(double seconds, float amplitude, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    std::uniform_int_distribution<int> gapMs(70, 260);
    std::vector<float> samples(size_t(seconds * kRate), 0.0f);
    size_t at = kRate / 10;
    while (at < samples.size()) {
        const size_t clickLength = kRate / 200; // 5 ms
        // The decay constant is 20 samples, so a click has faded to about 2% by its 80th. The
        // bound on the buffer cuts short a click at the very end.
        for (size_t i = 0; i < clickLength && at + i < samples.size(); ++i)
            samples[at + i] = amplitude * white(generator) * std::exp(-double(i) / (clickLength / 4.0));
        // Gaps run from onset to onset. The shortest, 70 ms or 1120 samples, far exceeds a click,
        // so clicks never overlap.
        at += size_t(gapMs(generator)) * kRate / 1000;
    }
    return samples;
}

double rms(const std::vector<float>& samples)
{
    if (samples.empty())
        return 0.0;
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / double(samples.size()));
}

// The result is as long as the speech: shorter noise repeats and longer noise is cut. Empty or
// all-zero noise returns the speech unchanged.
std::vector<float> mixedWithNoise(const std::vector<float>& speech, const std::vector<float>& noise, double snrDb)
{
    if (noise.empty())
        return speech;
    // The voiced part: 20 ms frames at most 20 dB below the loudest frame.
    constexpr size_t kFrame = kRate / 50;
    std::vector<double> frameEnergy;
    for (size_t at = 0; at + kFrame <= speech.size(); at += kFrame) {
        double sum = 0;
        for (size_t i = at; i < at + kFrame; ++i)
            sum += double(speech[i]) * speech[i];
        frameEnergy.push_back(sum / kFrame);
    }
    const double loudest = frameEnergy.empty() ? 0.0 : *std::max_element(frameEnergy.begin(), frameEnergy.end());
    double voicedSum = 0;
    size_t voiced = 0;
    for (double energy : frameEnergy) {
        // Energies are squares, so 20 dB is a factor of 0.01. Leaving out pauses and the padding
        // keeps them from lowering the measured speech level and with it the noise.
        if (energy >= loudest * 0.01) {
            voicedSum += energy;
            ++voiced;
        }
    }
    // Speech shorter than one frame of 320 samples has no frames and is measured whole.
    const double speechRms = voiced ? std::sqrt(voicedSum / double(voiced)) : rms(speech);
    const double noiseRms = rms(noise);
    if (noiseRms <= 0.0)
        return speech;
    // With speech at 0.1, noise at 0.5 and 20 dB wanted, the gain is 0.02: the noise drops to
    // 0.01, a tenth of the speech.
    const double gain = speechRms / noiseRms / std::pow(10.0, snrDb / 20.0);
    std::vector<float> mixed(speech.size());
    for (size_t i = 0; i < speech.size(); ++i)
        mixed[i] = std::clamp(float(speech[i] + gain * noise[i % noise.size()]), -1.0f, 1.0f);
    return mixed;
}

QStringList spokenWords(const QString& text)
{
    // Other characters are removed, not turned into spaces: "Read-me 2" becomes the single word
    // "readme".
    return text.toLower().remove(QRegularExpression(QStringLiteral("[^a-z' ]"))).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Keeps one row of the edit-distance table: after round i, row[j] is the distance between the
// first i reference words and the first j hypothesis words. For "open the file" against "open
// file" the row goes 0 1 2, 1 0 1, 2 1 1, 3 2 1, so the distance is 1.
int wordEditDistance(const QStringList& reference, const QStringList& hypothesis)
{
    std::vector<int> row(size_t(hypothesis.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= reference.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= hypothesis.size(); ++j) {
            // The old value must be saved before it is overwritten, since it is the diagonal of
            // the next column.
            const int above = row[size_t(j)];
            row[size_t(j)] = std::min({ above + 1, row[size_t(j) - 1] + 1,
                                        diagonal + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row.back();
}

std::vector<float> babble(double seconds)
{
    const char* const lines[] = { "explain what this function returns and why", "the build is failing on the main branch",
                                  "can you look at the login page again", "we should rename the config loader" };
    std::vector<float> sum;
    int talker = 0;
    for (const char* voice : { "awb", "rms", "slt", "kal16" }) {
        std::vector<float> talk;
        // Each voice begins with a different line and collects twice the wanted length, which
        // leaves room for the shift below.
        for (std::size_t line = std::size_t(talker); talk.size() < std::size_t(seconds * 16000) * 2; ++line) {
            const auto spoken = fliteSpeech(QString::fromLatin1(lines[line % std::size(lines)]), QString::fromLatin1(voice), 1.0);
            if (!spoken)
                return {};
            talk.insert(talk.end(), spoken->begin(), spoken->end());
        }
        // Shifts the voices by 0, 10666, 21333 and 32000 samples so their leading silences and
        // pauses do not coincide. From two seconds up, the join this makes falls in the part cut
        // off next.
        std::rotate(talk.begin(), talk.begin() + std::ptrdiff_t(talker * 16000 * 2 / 3), talk.end());
        talk.resize(std::size_t(seconds * 16000));
        sum.resize(talk.size(), 0.0f);
        for (std::size_t i = 0; i < talk.size(); ++i)
            sum[i] += talk[i] / 2.0f;
        ++talker;
    }
    return sum;
}

} // namespace zelvio::test
