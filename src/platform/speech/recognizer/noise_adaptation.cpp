#include "platform/speech/recognizer/noise_adaptation.h"

#include "core/log_categories.h"
#include "platform/speech/recognizer/pocket_sphinx_decoder_detail.h"
#include "platform/speech/recognizer/speech_resources.h"
#include "platform/speech/vad/pure_tone.h"

#include <pocketsphinx.h>
#include <sphinxbase/feat.h>

#include <QFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <unistd.h>

// How loud the noise of an utterance is, and switching the acoustic model's transform to
// match; and the cleaning of the faint background that the model knows no silence for.

namespace zelvio {

using namespace detail;

namespace {

// A mean transform in the engine's text format (classes, streams, then per stream its
// length, matrix, shift and variance scales) that fits `streamLengths`; the engine aborts
// the process on one that does not.
bool fitsStreams(const QByteArray& text, const std::vector<int>& streamLengths)
{
    const QList<QByteArray> words = text.simplified().split(' ');
    qsizetype at = 0;
    bool isNumber = true;
    const auto next = [&]() {
        bool ok = false;
        const double value = at < words.size() ? words[at++].toDouble(&ok) : 0.0;
        isNumber = isNumber && ok && std::isfinite(value);
        return value;
    };
    if (next() != 1.0 || next() != double(streamLengths.size()))
        return false;
    for (const int length : streamLengths) {
        if (next() != double(length))
            return false;
        for (int i = 0; i < length * length + 2 * length; ++i)
            next();
    }
    return isNumber && at == words.size();
}

MeanTransform readTransform(const QByteArray& text)
{
    const int fd = detail::memoryFile(text);
    if (fd < 0)
        return nullptr;
    MeanTransform transform(ps_mllr_read(detail::pathOf(fd).constData()));
    ::close(fd);
    return transform;
}

QByteArray plainTransform(const std::vector<int>& streamLengths)
{
    QByteArray text = "1\n" + QByteArray::number(qsizetype(streamLengths.size())) + '\n';
    for (const int length : streamLengths) {
        text += QByteArray::number(length) + '\n';
        for (int row = 0; row < length; ++row) {
            for (int column = 0; column < length; ++column)
                text += row == column ? "1 " : "0 ";
            text += '\n';
        }
        text += QByteArray("0 ").repeated(length) + '\n';
        text += QByteArray("1 ").repeated(length) + '\n';
    }
    return text;
}

} // namespace

namespace detail {

double signalToNoiseDb(const std::vector<int16_t>& samples)
{
    constexpr size_t kFrame = kSampleRate / 40;
    constexpr size_t kHop = kFrame / 2;
    if (samples.size() < kFrame * 10)
        return std::numeric_limits<double>::infinity();
    std::vector<double> powers;
    powers.reserve(samples.size() / kHop);
    for (size_t at = 0; at + kFrame <= samples.size(); at += kHop) {
        double sum = 0;
        for (size_t i = at; i < at + kFrame; ++i)
            sum += double(samples[i]) * double(samples[i]);
        // A floor of a thousandth of the least step keeps digital silence finite.
        powers.push_back(sum / double(kFrame) + 1e-3);
    }
    const auto percentile = [&](double fraction) {
        auto nth = powers.begin() + std::ptrdiff_t(double(powers.size() - 1) * fraction);
        std::nth_element(powers.begin(), nth, powers.end());
        return *nth;
    };
    const double quiet = percentile(0.1);
    const double loud = percentile(0.9);
    return 10.0 * std::log10(loud / quiet);
}

double backgroundUnsteadinessDb(const std::vector<int16_t>& samples)
{
    constexpr size_t kHalf = 512;
    // Octave bands in bins of 15.6 Hz: 125-250 Hz up to 4-8 kHz.
    constexpr std::array<size_t, 7> kEdges = {8, 16, 32, 64, 128, 256, 513};
    constexpr size_t kBands = kEdges.size() - 1;
    constexpr size_t kFewestQuiet = 6;
    const size_t halves = samples.size() / kHalf;
    // A second at least, so that a fifth of it holds a few windows.
    if (halves < 5 * kFewestQuiet)
        return 0.0;
    std::vector<float> audio(halves * kHalf);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = float(samples[i]) / 32768.0f;
    struct Window {
        double total = 0;
        std::array<double, kBands> bandsDb {};
    };
    std::vector<Window> windows(halves - 1);
    for (size_t w = 1; w < halves; ++w) {
        const vad::WindowPower power = vad::windowPower(std::span<const float, kHalf>(audio.data() + (w - 1) * kHalf, kHalf),
                                                        std::span<const float, kHalf>(audio.data() + w * kHalf, kHalf));
        Window& window = windows[w - 1];
        for (size_t band = 0; band < kBands; ++band) {
            double energy = 0;
            for (size_t k = kEdges[band]; k < kEdges[band + 1]; ++k)
                energy += power[k];
            window.total += energy;
            // A floor far below one step of 16-bit audio keeps digital silence finite.
            window.bandsDb[band] = 10.0 * std::log10(energy + 1e-12);
        }
    }
    // The quietest windows are the background: the pauses between and within the speaker's
    // words, where only the room (or the other talkers) is heard.
    const size_t quiet = std::max(kFewestQuiet, windows.size() / 5);
    std::nth_element(windows.begin(), windows.begin() + std::ptrdiff_t(quiet), windows.end(),
                     [](const Window& a, const Window& b) { return a.total < b.total; });
    double spread = 0;
    for (size_t band = 0; band < kBands; ++band) {
        double sum = 0;
        double squares = 0;
        for (size_t w = 0; w < quiet; ++w) {
            sum += windows[w].bandsDb[band];
            squares += windows[w].bandsDb[band] * windows[w].bandsDb[band];
        }
        const double mean = sum / double(quiet);
        spread += std::sqrt(std::max(0.0, squares / double(quiet) - mean * mean));
    }
    return spread / double(kBands);
}

void silenceFaintNoise(std::vector<int16_t>& samples)
{
    // The acoustic model learnt silence from recordings with a room's noise in them, and
    // digital silence is dropped before the search; a background far fainter than any
    // recording's (a microphone's hiss of a few steps, what is left after noise
    // suppression) fits no silence the model knows. The search then forces it into words:
    // a spoken "yes" with half a second of such hiss after it came out as "yes don't".
    // Stretches that are both near the utterance's background and below -60 dBFS carry no
    // speech anyone could hear, so they become digital silence.
    //
    // Only a pause does: a quiet voice's stop closures and weak consonants, once noise
    // suppression has been over them, are as faint as that hiss, and a hole of exact zeros
    // inside a word is no sound the model knows either. The engine's own silence detector
    // passes every frame until half a second after the last sound, so such a hole reaches
    // the search: its cepstra lie at the front end's floor and the deltas of the frames
    // around it jump with them, and the words on both sides are misheard. flite's kal16
    // voice, quiet and with near-silent closures, had 35% of the words of clean development
    // prompts wrong that way instead of 23%, in pink noise 20 dB below it 46% instead of 28%.
    // Between the first and the last sound of those prompts (awb, slt and kal16, clean and in
    // pink noise 20 dB below them) no faint stretch lasts longer than 0.16 s, and the
    // detector ends an utterance only after 0.75 s of quiet, so the pause after an answer is
    // always far longer than 0.3 s. Zeroing shorter faint stretches at the edges of awb's and
    // slt's prompts (0.1-0.23 s of flite's own leading and trailing silence) cost slt a word
    // in a hundred.
    constexpr double kFaintNoiseDbfs = -60.0;
    constexpr double kAboveBackgroundDb = 10.0;
    constexpr size_t kFrame = kSampleRate / 100;
    constexpr size_t kPauseFrames = 30;
    std::vector<double> powers;
    for (size_t at = 0; at + kFrame <= samples.size(); at += kFrame) {
        double sum = 0;
        for (size_t i = at; i < at + kFrame; ++i)
            sum += double(samples[i]) * double(samples[i]);
        powers.push_back(sum / double(kFrame));
    }
    if (powers.size() < 10)
        return;
    std::vector<double> sorted = powers;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 10), sorted.end());
    const double faintest = 32768.0 * 32768.0 * std::pow(10.0, kFaintNoiseDbfs / 10);
    const double quiet = sorted[sorted.size() / 10];
    if (quiet > faintest)
        return;
    const double gate = std::min(faintest, quiet * std::pow(10.0, kAboveBackgroundDb / 10));
    for (size_t frame = 0; frame < powers.size();) {
        size_t end = frame;
        while (end < powers.size() && powers[end] <= gate)
            ++end;
        if (end - frame >= kPauseFrames)
            std::fill(samples.begin() + std::ptrdiff_t(frame * kFrame), samples.begin() + std::ptrdiff_t(end * kFrame), 0);
        frame = std::max(end, frame + 1);
    }
}

} // namespace detail

NoiseAdaptation::NoiseAdaptation(const LoudNoiseAdaptation& settings, const QString& locale)
    : m_settings(settings)
    , m_locale(locale)
{
}

bool NoiseAdaptation::load(ps_decoder_s* decoder)
{
    feat_t* features = ps_get_feat(decoder);
    std::vector<int> streamLengths;
    for (int i = 0; i < feat_dimension1(features); ++i)
        streamLengths.push_back(int(feat_dimension2(features, i)));
    m_loud = loadTransform(m_settings.transformPath, SpeechResources::kLoudNoiseTransform, streamLengths);
    if (m_settings.usesModerate) {
        m_moderate = loadTransform(m_settings.moderateTransformPath, SpeechResources::kModerateNoiseTransform,
                                   streamLengths);
        if (!m_moderate)
            qCWarning(lcASR) << "Speech in moderate noise is decoded with the plain acoustic model";
    }
    if (!m_loud && !m_moderate)
        return false;
    m_plain = readTransform(plainTransform(streamLengths));
    return m_plain && m_loud;
}

MeanTransform NoiseAdaptation::loadTransform(const QString& chosen, const char* installed,
                                             const std::vector<int>& streamLengths) const
{
    const QString path = dataPath(chosen, installed);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcASR) << "No acoustic model for noise at" << path;
        return nullptr;
    }
    const QByteArray text = file.readAll();
    if (!fitsStreams(text, streamLengths)) {
        qCWarning(lcASR) << "The acoustic model for noise in" << path << "does not fit the model" << m_locale;
        return nullptr;
    }
    return readTransform(text);
}

NoiseLevel NoiseAdaptation::levelOf(const std::vector<int16_t>& samples) const
{
    if (!m_settings.used)
        return NoiseLevel::quiet;
    const double snrDb = signalToNoiseDb(samples);
    qCDebug(lcASR) << "Utterance stands" << snrDb << "dB above its quiet stretches";
    if (snrDb < m_settings.belowDb)
        return NoiseLevel::loud;
    if (m_settings.usesModerate && snrDb < m_settings.moderateBelowDb)
        return NoiseLevel::moderate;
    return NoiseLevel::quiet;
}

bool NoiseAdaptation::isSteady(const std::vector<int16_t>& samples) const
{
    const double unsteadinessDb = backgroundUnsteadinessDb(samples);
    qCDebug(lcASR) << "Its background varies by" << unsteadinessDb << "dB";
    return unsteadinessDb < m_settings.unsteadyFromDb;
}

void NoiseAdaptation::adaptTo(ps_decoder_s* decoder, NoiseLevel level, bool isSteady)
{
    if (!m_plain)
        return;
    // Other talkers: the transforms, made for steady noise, hear them worse than the plain
    // model does.
    NoiseLevel model = isSteady ? level : NoiseLevel::quiet;
    const MeanTransform* transform = model == NoiseLevel::loud ? &m_loud
        : model == NoiseLevel::moderate                        ? &m_moderate
                                                               : &m_plain;
    // Without a model of its own the noise is heard with the plain one.
    if (!*transform) {
        level = NoiseLevel::quiet;
        model = NoiseLevel::quiet;
        transform = &m_plain;
    }
    m_current = level;
    if (model == m_applied)
        return;
    // The engine reads the model's means again and transforms them (a few milliseconds), and
    // keeps the reference it is given.
    ps_update_mllr(decoder, retainForEngine(*transform));
    m_applied = model;
}

} // namespace zelvio
