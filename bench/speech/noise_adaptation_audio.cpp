// Writes the audio that the recogniser's noise transforms are estimated from
// (scripts/speech/make-noise-transform): lines of the agent corpus spoken by voices the
// recognition benchmark does not use, clean and in white and pink noise, each passed through
// the capture's speech enhancer as the recogniser would hear it. The voices are festival's ked
// and variants of espeak-ng's English voices; none is a speaker of the benchmark (flite's awb,
// rms, slt and kal16, whose speaker flite's kal is too, and espeak-ng's plain en-us). The
// benchmark's prompts and noise are left out as well, so what the transform buys is measured
// on speakers, speech and noise it has never seen.
//
// Usage: zelvio_noise_adaptation_audio <output folder> <condition> [lines]
//   condition: clean, white10, pink10, white15, pink15 ...
// Writes <folder>/<condition>/NNNN.wav (16 kHz, 16-bit mono), <folder>/<condition>.fileids
// and <folder>/<condition>.transcription in the trainer's formats.

#include "desk_audio.h"
#include "flite_speech.h"
#include "platform/audio/resampler.h"
#include "platform/audioprocessing/speech_enhancer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using zelvio::audioprocessing::SpeechEnhancer;

// The benchmark's prompts that are corpus lines: never used here.
const char* const kBenchmarkLines[] = {
    "run the tests again", "open the readme file", "allow always",       "show me the diff",
    "commit the changes",  "fix the failing test",  "what does this function do", "create a new branch",
    "undo the last change", "yes",                  "option two",         "stop the server",
    "push the branch",     "explain the error",     "deny",
};

const char* const kEspeakVoices[] = {"en-us+m3", "en-us+f2", "en-gb", "en-gb-x-rp+m7", "en-us+f4", "en-029"};

constexpr int kRate = 16000;

// 16 kHz samples of a speech program's WAV.
std::vector<float> at16k(const QByteArray& file)
{
    int rate = 0;
    const std::vector<float> samples = zelvio::test::readPcm16Wave(file, &rate);
    if (samples.empty() || rate == kRate)
        return samples;
    auto converted = zelvio::audio::Resampler::convertMono(samples, rate, kRate);
    return converted.ok() ? converted.value() : std::vector<float>();
}

std::vector<float> espeakSpeech(const QString& text, const QString& voice)
{
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), voice, QStringLiteral("--stdout"), text});
    if (!espeak.waitForFinished(30000) || espeak.exitCode() != 0)
        return {};
    return at16k(espeak.readAllStandardOutput());
}

// festival's text2wave reads the text on its standard input; its WAV goes to a file, since a
// header written to a pipe cannot give the data's length.
std::vector<float> kedSpeech(const QString& text)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("speech.wav"));
    QProcess festival;
    festival.start(QStringLiteral("text2wave"), {QStringLiteral("-eval"), QStringLiteral("(voice_ked_diphone)"), QStringLiteral("-o"), path});
    festival.write(text.toUtf8());
    festival.closeWriteChannel();
    if (!festival.waitForFinished(30000) || festival.exitCode() != 0)
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? at16k(file.readAll()) : std::vector<float>();
}

QByteArray wave(const std::vector<float>& samples)
{
    QByteArray data;
    const auto put32 = [&](quint32 v) { data.append(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](quint16 v) { data.append(reinterpret_cast<const char*>(&v), 2); };
    data.append("RIFF");
    put32(quint32(36 + samples.size() * 2));
    data.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(kRate);
    put32(kRate * 2);
    put16(2);
    put16(16);
    data.append("data");
    put32(quint32(samples.size() * 2));
    for (float s : samples)
        put16(quint16(int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f))));
    return data;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s <output folder> <condition> [lines]\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString condition = QString::fromLocal8Bit(argv[2]);
    const int maxLines = argc > 3 ? std::atoi(argv[3]) : 200;
    const QRegularExpression conditionPattern(QStringLiteral("^(clean|white|pink)(\\d*)$"));
    const auto match = conditionPattern.match(condition);
    if (!match.hasMatch()) {
        fprintf(stderr, "unknown condition %s\n", argv[2]);
        return 2;
    }
    const QString noise = match.captured(1);
    const double snrDb = match.captured(2).toDouble();

    QFile corpus(QStringLiteral(ZELVIO_SOURCE_ROOT "/resources/speech/agent-prompts.txt"));
    if (!corpus.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "no corpus\n");
        return 1;
    }
    QStringList lines;
    QStringList excluded;
    for (const char* line : kBenchmarkLines)
        excluded << QString::fromLatin1(line);
    for (const QString& line : QString::fromUtf8(corpus.readAll()).split(QLatin1Char('\n'))) {
        const QString text = line.trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')) || excluded.contains(text) || text.count(QLatin1Char(' ')) < 1)
            continue;
        lines << text;
    }
    // Spread over the corpus, not its first section only.
    QStringList chosen;
    const int step = std::max<qsizetype>(1, lines.size() / maxLines);
    for (qsizetype i = 0; i < lines.size() && chosen.size() < maxLines; i += step)
        chosen << lines[i];

    // Seeds other than the benchmark's.
    const std::vector<float> white = zelvio::test::whiteNoise(10.0, 0.5f, 101);
    const std::vector<float> pink = zelvio::test::pinkNoise(10.0, 0.5f, 103);
    const size_t backgroundSamples = kRate;

    QDir().mkpath(folder + QLatin1Char('/') + condition);
    QFile fileids(folder + QLatin1Char('/') + condition + QStringLiteral(".fileids"));
    QFile transcription(folder + QLatin1Char('/') + condition + QStringLiteral(".transcription"));
    if (!fileids.open(QIODevice::WriteOnly) || !transcription.open(QIODevice::WriteOnly))
        return 1;
    QTextStream ids(&fileids);
    QTextStream words(&transcription);
    int written = 0;
    const int voiceCount = int(std::size(kEspeakVoices)) + 1;
    for (int i = 0; i < chosen.size(); ++i) {
        const QString& text = chosen[i];
        // Each line in two voices, taken in turn.
        for (int k = 0; k < 2; ++k) {
            const int voice = (i * 2 + k) % voiceCount;
            std::vector<float> clean;
            if (voice < int(std::size(kEspeakVoices))) {
                clean = espeakSpeech(text, QString::fromLatin1(kEspeakVoices[voice]));
            } else {
                clean = kedSpeech(text);
            }
            if (clean.empty()) {
                fprintf(stderr, "no speech for \"%s\" (needs espeak-ng, festival and festvox-kdlpc16k)\n", qPrintable(text));
                return 1;
            }
            zelvio::test::RoomAudio room {std::vector<float>(backgroundSamples, 0.0f), clean};
            if (noise != QLatin1String("clean"))
                room = zelvio::test::inNoise(clean, noise == QLatin1String("white") ? white : pink, snrDb, backgroundSamples);
            const std::vector<float> utterance = zelvio::test::enhanced(SpeechEnhancer::Config {}, room.background, room.utterance);
            const QString id = QStringLiteral("%1/%2").arg(condition).arg(written, 4, 10, QLatin1Char('0'));
            QFile out(folder + QLatin1Char('/') + id + QStringLiteral(".wav"));
            if (!out.open(QIODevice::WriteOnly))
                return 1;
            out.write(wave(utterance));
            ids << id << '\n';
            words << "<s> " << text << " </s> (" << QStringLiteral("%1").arg(written, 4, 10, QLatin1Char('0')) << ")\n";
            ++written;
        }
    }
    fprintf(stderr, "%d utterances of %lld lines\n", written, static_cast<long long>(chosen.size()));
    return 0;
}
