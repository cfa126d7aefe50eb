#include "platform/speech/synthesizer/espeak_engine.h"

#include "core/log_categories.h"
#include "core/process_shutdown.h"
#include "platform/speech/synthesizer/speech_chunks.h"

#include <espeak-ng/speak_lib.h>

#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace zelvio {

namespace {

constexpr char kDefaultVoice[] = "en";

// What the synthesis callback fills; handed to espeak_Synth as its user data.
struct RenderTarget {
    EspeakEngine::RenderJob* job = nullptr;
    std::vector<float>* samples = nullptr;
};

int collectSamples(short* wave, int count, espeak_EVENT* events)
{
    auto* target = events ? static_cast<RenderTarget*>(events->user_data) : nullptr;
    if (!target)
        return 0;
    if (target->job->isCancelled.load())
        return 1; // stops the synthesis of this text
    if (wave && count > 0) {
        std::vector<float>& samples = *target->samples;
        // Grown by doubling: a reply of minutes arrives in thousands of small callbacks.
        const size_t needed = samples.size() + size_t(count);
        if (needed > samples.capacity())
            samples.reserve(std::max(needed, 2 * samples.capacity()));
        for (int i = 0; i < count; ++i)
            samples.push_back(wave[i] / 32768.0f);
    }
    return 0;
}

SynthesisError cancelledError()
{
    return {SynthesisError::Kind::Cancelled, QStringLiteral("Speech cancelled")};
}

} // namespace

std::shared_ptr<EspeakEngine> EspeakEngine::shared()
{
    // One engine for the life of the process: the library cannot be used from a second
    // thread, and terminating and initialising it again is not reliable.
    static const std::shared_ptr<EspeakEngine> engine = [] {
        auto made = std::make_shared<EspeakEngine>();
        registerProcessEngineShutdown([made] { made->shutDown(); });
        return made;
    }();
    return engine;
}

EspeakEngine::EspeakEngine() = default;

EspeakEngine::~EspeakEngine()
{
    shutDown();
}

void EspeakEngine::shutDown()
{
    m_worker.stop();
}

void EspeakEngine::waitUntilIdle()
{
    m_worker.waitUntilIdle();
}

void EspeakEngine::render(const std::shared_ptr<RenderJob>& job)
{
    m_worker.post([this, job] { synthesize(*job); }, QueueWorker::Lane::Normal,
                  [job] { job->done(Failure(cancelledError())); });
}

void EspeakEngine::listVoices(std::function<void(QList<SynthesisVoice>)> done)
{
    auto answer = std::make_shared<std::function<void(QList<SynthesisVoice>)>>(std::move(done));
    m_worker.post([this, answer] { (*answer)(initialize() ? voices() : QList<SynthesisVoice>()); },
                  QueueWorker::Lane::Urgent, [answer] { (*answer)({}); });
}

void EspeakEngine::phonemes(const QString& text, std::function<void(QString)> done)
{
    auto answer = std::make_shared<std::function<void(QString)>>(std::move(done));
    auto lookUp = [this, text, answer] {
        if (!initialize()) {
            (*answer)({});
            return;
        }
        selectVoice(QStringLiteral("en-us"));
        const QByteArray utf8 = speakableText(text).toUtf8();
        const void* at = utf8.constData();
        QString phonemes;
        // One clause a call; mnemonics (1) with '_' (bits 8-23) between phonemes.
        while (at) {
            const char* clause = espeak_TextToPhonemes(&at, espeakCHARS_UTF8, 1 | ('_' << 8));
            if (!clause)
                break;
            if (!phonemes.isEmpty())
                phonemes.append(QLatin1Char('_'));
            phonemes.append(QString::fromUtf8(clause).trimmed());
        }
        (*answer)(phonemes);
    };
    m_worker.post(std::move(lookUp), QueueWorker::Lane::Urgent, [answer] { (*answer)({}); });
}

QString EspeakEngine::speakableText(const QString& text)
{
    QString speakable = text;
    for (QChar& character : speakable) {
        const char16_t code = character.unicode();
        if ((code < 0x20 && code != u'\n' && code != u'\t') || code == 0x7f)
            character = QLatin1Char(' ');
    }
    return speakable;
}

int EspeakEngine::rateForSpeed(double speed)
{
    if (!std::isfinite(speed) || speed <= 0.0)
        speed = 1.0;
    return int(std::lround(std::clamp(espeakRATE_NORMAL * speed, double(espeakRATE_MINIMUM),
                                      double(espeakRATE_MAXIMUM))));
}

bool EspeakEngine::initialize()
{
    if (m_isInitialized)
        return *m_isInitialized;
    // Synchronous output hands every sample to our callback on this thread; without
    // DONT_EXIT the library would end the process on a missing data folder.
    m_sampleRate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    m_isInitialized = m_sampleRate > 0;
    if (!*m_isInitialized) {
        qCWarning(lcTTS) << "espeak-ng could not be initialised";
        return false;
    }
    espeak_SetSynthCallback(collectSamples);
    qCInfo(lcTTS) << "espeak-ng ready at" << m_sampleRate << "Hz";
    return true;
}

const QList<SynthesisVoice>& EspeakEngine::voices()
{
    if (m_voices)
        return *m_voices;
    QList<SynthesisVoice> list;
    const espeak_VOICE** voices = espeak_ListVoices(nullptr);
    for (int i = 0; voices && voices[i]; ++i) {
        const espeak_VOICE* voice = voices[i];
        // `languages` is a list of (priority byte, language text) pairs; the first is the
        // voice's main language.
        const char* languages = voice->languages;
        SynthesisVoice entry;
        entry.identifier = QString::fromUtf8(voice->identifier);
        entry.name = QString::fromUtf8(voice->name);
        if (languages && languages[0] != 0)
            entry.language = QString::fromUtf8(languages + 1);
        if (entry.identifier.isEmpty() || entry.language.isEmpty())
            continue;
        list.append(entry);
    }
    m_voices = list;
    return *m_voices;
}

void EspeakEngine::selectVoice(const QString& voice)
{
    const QString wanted = voice.isEmpty() ? QString::fromLatin1(kDefaultVoice) : voice;
    if (wanted == m_currentVoice)
        return;
    m_currentVoice = wanted;
    const auto& installed = voices();
    const auto hasVoice = [&](auto matches) { return std::any_of(installed.begin(), installed.end(), matches); };
    if (hasVoice([&](const SynthesisVoice& entry) { return entry.identifier == wanted; })
        && espeak_SetVoiceByName(wanted.toUtf8().constData()) == EE_OK)
        return;

    // A language tag (language, optionally a region): the engine picks its voice for the
    // tag, or else for the bare language. Anything else ("auto", a removed voice) gets
    // the default voice rather than whatever voice shares its first letters.
    static const QRegularExpression languageTag(QStringLiteral("^([a-z]{2,3})(-([a-z]{2}|[0-9]{3}))?$"));
    const QString tag = wanted.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    const QRegularExpressionMatch match = languageTag.match(tag);
    if (match.hasMatch()) {
        for (const QString& candidate : {tag, match.captured(1)}) {
            if (!hasVoice([&](const SynthesisVoice& entry) {
                    return entry.language == candidate || entry.language.startsWith(candidate + QLatin1Char('-'));
                }))
                continue;
            const QByteArray language = candidate.toUtf8();
            espeak_VOICE properties {};
            properties.languages = language.constData();
            if (espeak_SetVoiceByProperties(&properties) == EE_OK)
                return;
        }
    }
    // An unknown voice is no error: the default voice speaks.
    qCInfo(lcTTS) << "No voice" << wanted << "- speaking with the default voice";
    espeak_SetVoiceByName(kDefaultVoice);
}

void EspeakEngine::synthesize(RenderJob& job)
{
    if (job.isCancelled.load()) {
        job.done(Failure(cancelledError()));
        return;
    }
    if (!initialize()) {
        job.done(Failure(SynthesisError{SynthesisError::Kind::EngineUnavailable,
                                        QStringLiteral("espeak-ng could not be initialised")}));
        return;
    }
    QElapsedTimer timer;
    timer.start();
    const QString speakable = speakableText(job.request.text);
    if (speakable.trimmed().isEmpty()) {
        job.done(Failure(SynthesisError{SynthesisError::Kind::NoAudio, QStringLiteral("No audio data produced")}));
        return;
    }
    // A long text in pieces: the short calls waiting meanwhile are served between them.
    const QStringList pieces = speakable.size() <= SpeechChunks::kMaxLength ? QStringList{speakable}
                                                                           : SpeechChunks::split(speakable);
    std::vector<float> samples;
    RenderTarget target{&job, &samples};
    bool isStopped = false;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            m_worker.runUrgentTasks();
        // The quit does not wait for the rest of a long text either.
        isStopped = job.isCancelled.load() || (i > 0 && m_worker.isStopping());
        if (isStopped)
            break;
        // Set again for every piece: a pronunciation in between speaks with its own voice.
        selectVoice(job.request.voice);
        espeak_SetParameter(espeakRATE, rateForSpeed(job.request.speed), 0);
        const QByteArray text = pieces.at(i).toUtf8();
        // Plain text only: no SSML and no phoneme input, so markup in an agent's reply is
        // spoken as written and never changes the voice or reads files.
        const espeak_ERROR result = espeak_Synth(text.constData(), size_t(text.size()) + 1, 0, POS_CHARACTER, 0,
                                                 espeakCHARS_UTF8, nullptr, &target);
        if (job.isCancelled.load()) {
            espeak_Cancel(); // drops what the aborted text left in the engine
            isStopped = true;
            break;
        }
        if (result != EE_OK) {
            job.done(Failure(SynthesisError{SynthesisError::Kind::EngineFailure,
                                            QStringLiteral("espeak-ng refused the text (error %1)").arg(int(result))}));
            return;
        }
    }
    if (isStopped) {
        job.done(Failure(cancelledError()));
        return;
    }
    if (std::all_of(samples.begin(), samples.end(), [](float sample) { return sample == 0.0f; })) {
        job.done(Failure(SynthesisError{SynthesisError::Kind::NoAudio, QStringLiteral("No audio data produced")}));
        return;
    }
    qCDebug(lcTTS) << "Rendered" << samples.size() << "samples in" << pieces.size() << "pieces in" << timer.elapsed()
                   << "ms";
    job.done(SynthesizedAudio{std::move(samples), m_sampleRate});
}

} // namespace zelvio
