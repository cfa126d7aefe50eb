#include "flite_speech.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <map>
#include <mutex>
#include <random>

namespace zelvio::test {

namespace {

constexpr int kRate = 16000;

std::vector<float> resampleLinear(const std::vector<float>& in, int fromRate)
{
    if (fromRate == kRate || fromRate <= 0 || in.empty())
        return in;
    const double step = double(fromRate) / kRate;
    std::vector<float> out(size_t(in.size() / step));
    for (size_t i = 0; i < out.size(); ++i) {
        const double position = i * step;
        const size_t index = size_t(position);
        const double fraction = position - index;
        const float next = index + 1 < in.size() ? in[index + 1] : in[index];
        out[i] = float(in[index] * (1.0 - fraction) + next * fraction);
    }
    return out;
}

} // namespace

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
            if (channels != 1 || bits != 16)
                return {};
            const qsizetype count = std::min<qsizetype>(size, file.size() - body) / 2;
            std::vector<float> samples(static_cast<size_t>(count));
            for (qsizetype i = 0; i < count; ++i)
                samples[size_t(i)] = qint16(u16(body + 2 * i)) / 32768.0f;
            return samples;
        }
        at = body + size + (size & 1);
    }
    return {};
}

std::optional<std::vector<float>> fliteSpeech(const QString& text)
{
    static std::mutex mutex;
    static std::map<QString, std::vector<float>> cache;
    std::lock_guard lock(mutex);
    if (auto found = cache.find(text); found != cache.end())
        return found->second;
    const QString flite = QStandardPaths::findExecutable(QStringLiteral("flite"));
    if (flite.isEmpty())
        return std::nullopt;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("speech.wav"));
    QProcess process;
    process.start(flite, {QStringLiteral("-voice"), QStringLiteral("kal16"), QStringLiteral("-t"), text,
                          QStringLiteral("-o"), path});
    if (!process.waitForFinished(20000) || process.exitCode() != 0) {
        qWarning() << "flite failed:" << process.errorString() << process.readAllStandardError();
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    int rate = 0;
    const std::vector<float> wave = readPcm16Wave(file.readAll(), &rate);
    std::vector<float> samples = resampleLinear(wave, rate);
    if (samples.empty()) {
        return std::nullopt;
    }
    // A breath of silence on both sides, as a voice-activity detector would cut it.
    std::vector<float> padded(kRate / 4, 0.0f);
    padded.insert(padded.end(), samples.begin(), samples.end());
    padded.insert(padded.end(), kRate / 4, 0.0f);
    cache[text] = padded;
    return padded;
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

} // namespace zelvio::test
