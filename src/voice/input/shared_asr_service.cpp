/*
 * Turns whole sample buffers into text with a recogniser that is loaded beforehand. initialize()
 * picks a locale, loads the recogniser and ends in finishLoading(), which settles the flags and
 * answers everyone who waited; transcribe() does work only while isReady() holds. The setters
 * signal real changes only. unload() advances a generation number, by which the answer of a
 * loading still under way is recognised as outdated and ignored.
 */
#include "voice/input/shared_asr_service.h"

#include "core/log_categories.h"
#include "l10n/l10n.h"
#include "platform/speech/recognizer/speech_recognizer.h"
#include "voice/input/speech_locale_resolver.h"

#include <QDateTime>

namespace zelvio {

namespace {

double secondsNow()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

SharedASRService::SharedASRService(std::shared_ptr<SpeechRecognizer> recognizer, QObject* parent)
    : QObject(parent)
    , m_recognizer(std::move(recognizer))
    , m_speechLocale(SpeechLocaleResolver::systemLocale())
{
}

SharedASRService::~SharedASRService() = default;

void SharedASRService::setIsLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    // Readiness is derived from this flag, so it is compared across the write and signalled only
    // when it really turned.
    const bool wasReady = isReady();
    m_isLoading = loading;
    emit isLoadingChanged();
    if (wasReady != isReady())
        emit isReadyChanged();
}

void SharedASRService::setLoadingProgress(const QString& text)
{
    if (m_loadingProgress == text)
        return;
    m_loadingProgress = text;
    emit loadingProgressChanged();
}

void SharedASRService::setErrorMessage(const std::optional<QString>& message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

void SharedASRService::setIsInitialized(bool initialized)
{
    if (m_isInitialized == initialized)
        return;
    const bool wasReady = isReady();
    m_isInitialized = initialized;
    emit isInitializedChanged();
    if (wasReady != isReady())
        emit isReadyChanged();
}

void SharedASRService::setLastTranscription(const QString& text)
{
    if (m_lastTranscription == text)
        return;
    m_lastTranscription = text;
    emit lastTranscriptionChanged();
}

void SharedASRService::initialize(const std::optional<QString>& userLanguage, std::function<void()> done)
{
    if (m_isInitialized) {
        if (done)
            done();
        return;
    }
    // A caller that joins a loading under way is answered with it; the language it passed is not
    // looked at.
    if (done)
        m_loadWaiters.push_back(std::move(done));
    if (m_isLoading)
        return;
    setIsLoading(true);
    // isReady() needs an empty error, so a failure left from before would keep the service unready
    // even after a successful load.
    setErrorMessage(std::nullopt);
    const double startedAt = secondsNow();
    setLoadingProgress(L10n::initializingVoiceRecognition());

    const QStringList installed = m_recognizer ? m_recognizer->supportedLocales() : QStringList();
    auto locale = SpeechLocaleResolver::resolveLocale(userLanguage, installed, SpeechLocaleResolver::systemLocale());
    // The flag rises only when a locale resolved and its model is installed. m_speechLocale
    // changes as soon as a locale resolves and otherwise keeps its earlier value, and that is the
    // locale loadRecognizer() uses.
    m_usesResolvedLocale = false;
    if (locale) {
        m_speechLocale = locale.value();
        setLoadingProgress(L10n::downloadingVoiceModels());
        m_usesResolvedLocale = bool(SpeechLocaleResolver::ensureModelInstalled(m_speechLocale, installed));
    }
    if (!m_usesResolvedLocale)
        qCInfo(lcASR, "SpeechTranscriber not available, using SFSpeechRecognizer fallback");
    loadRecognizer(startedAt);
}

void SharedASRService::loadRecognizer(double startedAt)
{
    const QString notAvailable = QStringLiteral("Speech recognition not available");
    if (!m_recognizer)
        return finishLoading(notAvailable, startedAt);
    // unload() advances the member, so the callback of a loading begun before it finds a different
    // number and leaves the state alone; unload() has answered the waiters by then.
    const std::uint64_t generation = m_loadGeneration;
    const bool fallback = !m_usesResolvedLocale;
    m_recognizer->load(m_speechLocale, this, [this, generation, startedAt, fallback, notAvailable](Result<Ok, RecognitionError> loaded) {
        if (generation != m_loadGeneration)
            return;
        std::optional<QString> error;
        // After the fallback the general text is reported in place of the recogniser's own
        // message.
        if (!loaded)
            error = fallback ? notAvailable : loaded.error().message;
        finishLoading(error, startedAt);
    });
}

void SharedASRService::finishLoading(const std::optional<QString>& error, double startedAt)
{
    setLoadingProgress(QString());
    if (error) {
        // Neither the resolved locale nor the fallback could be loaded: the failure is
        // reported, never a ready service that cannot recognise anything.
        setErrorMessage(*error);
        qCCritical(lcASR, "Error: %s", qPrintable(*error));
    }
    // Initialized is set while loading still holds, so readiness stays false; lowering the loading
    // flag then turns it true, and isReadyChanged comes once, after both values are settled.
    setIsInitialized(!error);
    setIsLoading(false);
    if (!error)
        qCInfo(lcASR, "ASR initialized in %ss (speechTranscriber=%d)", qPrintable(QString::number(secondsNow() - startedAt, 'f', 2)),
               int(m_usesResolvedLocale));
    // Moved out first: a waiter may call initialize() again after a failure, and its entry must go
    // into the new loading's list rather than the one being walked.
    auto waiters = std::move(m_loadWaiters);
    m_loadWaiters.clear();
    for (auto& waiter : waiters)
        waiter();
}

void SharedASRService::transcribe(std::vector<float> samples, bool addPadding, std::function<void(const std::optional<QString>&)> done)
{
    // Holds `done` by reference and so serves only the early returns; the recogniser's callback
    // takes its own copy.
    const auto answer = [&done](const std::optional<QString>& text) {
        if (done)
            done(text);
    };
    if (!isReady()) {
        qCCritical(lcASR, "ASR not initialized");
        return answer(std::nullopt);
    }
    if (samples.empty()) {
        qCDebug(lcASR, "No audio to transcribe");
        return answer(std::nullopt);
    }
    // Calls may overlap, so this is a count and not a flag. Two overlapping calls take it through
    // 1, 2, 1, 0, and only the first and last steps are signalled.
    if (++m_transcriptionsUnderWay == 1)
        emit isTranscribingChanged();
    if (addPadding) {
        // One second of speech, 16000 samples, goes to the recogniser as 48000.
        samples.insert(samples.begin(), std::size_t(kPaddingSamples), 0.0f);
        qCDebug(lcASR, "Added %d samples of padding (2s)", kPaddingSamples);
    }
    qCDebug(lcASR, "Transcribing %zu samples...", samples.size());
    m_recognizer->recognize(std::move(samples), {}, this, [this, done](Result<QString, RecognitionError> result) {
        std::optional<QString> text;
        if (!result) {
            qCCritical(lcASR, "Transcription error: %s", qPrintable(result.error().message));
            setErrorMessage(QStringLiteral("Error de transcripción: ") + result.error().message);
        } else if (const QString trimmed = result.value().trimmed(); trimmed.isEmpty()) {
            // Blanks alone count as nothing heard: the caller gets no text, while the last
            // transcription and the error message keep their values.
            qCDebug(lcASR, "Empty transcription");
        } else {
            setLastTranscription(trimmed);
            setErrorMessage(std::nullopt);
            qCDebug(lcASR, "Transcription: %s", qPrintable(trimmed));
            text = trimmed;
        }
        // Counted down before `done` runs, so the caller does not find its own finished call still
        // counted in isTranscribing().
        endTranscription();
        if (done)
            done(text);
    });
}

void SharedASRService::endTranscription()
{
    if (--m_transcriptionsUnderWay == 0)
        emit isTranscribingChanged();
}

void SharedASRService::setContextWords(const QStringList& names)
{
    if (m_recognizer)
        m_recognizer->setContextWords(names);
}

void SharedASRService::unload()
{
    ++m_loadGeneration;
    setLastTranscription(QString());
    setIsInitialized(false);
    if (m_isLoading) {
        // The loading under way ends unanswered by the recogniser: answer its waiters now.
        setLoadingProgress(QString());
        setIsLoading(false);
        // The flags are settled and the list is moved out before anyone is called, so a waiter may
        // start a new loading, which then carries the advanced generation.
        auto waiters = std::move(m_loadWaiters);
        m_loadWaiters.clear();
        for (auto& waiter : waiters)
            waiter();
    }
    qCInfo(lcASR, "ASR resources released");
}

} // namespace zelvio
