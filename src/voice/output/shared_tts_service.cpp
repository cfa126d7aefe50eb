/*
 * Turns queued texts into speech with a loop driven by callbacks. speak() starts a text or queues
 * it, performSpeech() splits it, renderNextChunk() asks the provider for one piece and
 * playBuffer() hands the audio to the speech player. Finished renderings and finished playbacks
 * both lead back to continueSpeech(), which picks the next step. A generation number, captured by
 * each of these callbacks, lets stop() disown work already under way. The rest keeps voice, speed
 * and language, and a language list shared by all instances.
 */
#include "voice/output/shared_tts_service.h"

#include "core/log_categories.h"
#include "l10n/language_names.h"
#include "l10n/locale_helper.h"
#include "l10n/system_languages.h"
#include "platform/speech/synthesizer/speech_chunks.h"
#include "platform/speech/synthesizer/synthesis_types.h"
#include "state/cloud_settings_service.h"
#include "voice/input/shared_audio_capture.h"
#include "voice/output/speech_player.h"
#include "voice/output/system_tts_provider.h"
#include "voice/output/tone_synthesis.h"

#include <QCollator>
#include <QLocale>
#include <QSet>
#include <QSettings>

#include <algorithm>

namespace zelvio {

namespace {

// Filled once, by the first service whose voices arrive; the same for every later reader.
std::optional<QList<SharedTTSService::Language>>& languageCache()
{
    // The optional separates "not loaded yet" from "loaded, but no languages", which
    // defaultSystemLanguageCode() answers differently.
    static std::optional<QList<SharedTTSService::Language>> cache;
    return cache;
}

QString systemLocaleLanguage()
{
    return SystemLanguages::languageCode(SystemLanguages::preferred().value(0));
}

QString preview(const QString& text, int length)
{
    return text.left(length);
}

} // namespace

SharedTTSService::SharedTTSService(CloudSettingsService* settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_provider(std::make_unique<SystemTTSProvider>())
{
    QSettings stored;
    const QVariant voice = stored.value(QLatin1String(selectedVoiceKey));
    if (voice.isValid() && !voice.toString().isEmpty()) {
        m_selectedVoice = voice.toString();
    } else {
        // The constructor's parameter hides the method settings(), hence this->. The synced
        // language comes first, then the system's, then "en"; left(2) cuts a code such as "pt-BR"
        // to "pt".
        QString language = this->settings().ttsLanguage().value_or(QString());
        if (language.isEmpty())
            language = systemLocaleLanguage();
        if (language.isEmpty())
            language = QStringLiteral("en");
        m_selectedVoice = TTSVoice::defaultVoiceId(language.left(2));
    }
    const float speed = stored.value(QLatin1String(voiceSpeedKey), 0.0f).toFloat();
    // A missing key reads as 0, so a speed never saved and a saved 0 both become normal speed.
    m_voiceSpeed = speed == 0.0f ? 1.0f : speed;

    // setSelectedLanguage() emits nothing for the language itself: this connection announces the
    // change, also when the synced setting is changed elsewhere.
    connect(&this->settings(), &CloudSettingsService::ttsLanguageChanged, this, &SharedTTSService::selectedLanguageChanged);
    // The language list decides the application's default language: have it early.
    m_provider->loadVoices([this] {
        if (!languageCache())
            languageCache() = languagesOf(m_provider->installedVoices());
    });
}

SharedTTSService::~SharedTTSService()
{
    // The provider is a member and still exists while this body runs.
    if (m_currentRender)
        m_provider->cancel(*m_currentRender);
}

void SharedTTSService::setAudioCapture(SharedAudioCapture* capture)
{
    m_audioCapture = capture;
}

SharedAudioCapture* SharedTTSService::audioCapture() const
{
    return m_audioCapture;
}

CloudSettingsService& SharedTTSService::settings() const
{
    return m_settings ? *m_settings : CloudSettingsService::shared();
}

QMetaObject::Connection SharedTTSService::subscribeIsSpeaking(QObject* context, std::function<void(bool)> onChange)
{
    return connect(this, &SharedTTSService::isSpeakingChanged, context, std::move(onChange));
}

void SharedTTSService::setIsSpeaking(bool speaking)
{
    if (m_isSpeaking == speaking)
        return;
    m_isSpeaking = speaking;
    emit isSpeakingChanged(speaking);
}

void SharedTTSService::speak(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        qCDebug(lcTTS, "Empty text, skipping");
        return;
    }
    // Used for the log line alone; the decision below rests on m_isSpeaking, which is already true
    // while the first piece is being rendered.
    const bool isActuallyPlaying = m_audioCapture && m_audioCapture->isTTSPlaying();
    qCDebug(lcTTS, "speak() called, isSpeaking=%d, isActuallyPlaying=%d, queueSize=%lld, text=%s...", int(m_isSpeaking),
            int(isActuallyPlaying), static_cast<long long>(m_speechQueue.size()), qUtf8Printable(preview(trimmed, 40)));
    // Busy from the start of a rendering to the end of the last playback: a text that came
    // while an earlier one was still being rendered must not be rendered beside it.
    if (m_isSpeaking) {
        qCDebug(lcTTS, "Audio playing, queueing text");
        m_speechQueue.append(trimmed);
        return;
    }
    qCDebug(lcTTS, "Starting new speech, setting isSpeaking=true");
    // Set before the work starts, so that a speak() called by a listener of this signal is queued
    // behind this text.
    setIsSpeaking(true);
    performSpeech(trimmed);
}

void SharedTTSService::performSpeech(const QString& text)
{
    qCDebug(lcTTS, "Speaking: %s...", qUtf8Printable(preview(text, 50)));
    // Rendered and played piece by piece: the first sentence sounds while the next is rendered.
    m_chunks = SpeechChunks::split(text);
    if (m_chunks.isEmpty())
        m_chunks.append(text); // the synthesiser says why it cannot be spoken
    // Voice and speed are fixed here for the whole text: the automatic voice cannot switch
    // language between two sentences, and a new speed applies from the next text.
    m_chunkVoice = voiceIdentifier(text);
    m_chunkSpeed = m_voiceSpeed;
    m_chunksInPlayer = 0;
    m_replyVolume = playbackVolume;
    renderNextChunk();
}

void SharedTTSService::renderNextChunk()
{
    // Needs at least one piece: performSpeech() makes sure of it and continueSpeech() checks
    // before calling.
    const QString chunk = m_chunks.takeFirst();
    const std::uint64_t generation = m_generation;
    m_currentRender = m_provider->synthesize(chunk, m_chunkVoice, m_chunkSpeed, this,
                                             [this, generation](Result<SpeechAudio, TTSError> result) {
        // Leaves m_currentRender alone, because by now it may belong to a rendering started after
        // the stop.
        if (generation != m_generation) {
            qCDebug(lcTTS, "Speech cancelled during synthesis, skipping playback");
            return;
        }
        // Cleared before going on, since continueSpeech() does nothing while a rendering is
        // pending.
        m_currentRender.reset();
        if (!result) {
            qCCritical(lcTTS, "TTS error: %s", qUtf8Printable(result.error().localizedDescription()));
            // A piece that fails is skipped; the remaining pieces and the queued texts are still
            // spoken.
            continueSpeech();
            return;
        }
        playBuffer(std::move(result).value());
    });
}

void SharedTTSService::playBuffer(SpeechAudio audio)
{
    if (!m_audioCapture) {
        qCCritical(lcTTS, "playBuffer: no audioCapture reference");
        // Without an engine the rest of this text is dropped. Going on with the queue lets the
        // speaking flag fall in the end instead of staying true.
        m_chunks.clear();
        continueSpeech();
        return;
    }
    qCDebug(lcTTS, "Playing TTS via the speech player, frames: %u", unsigned(audio.samples.size()));
    QPointer<SharedTTSService> self(this);
    const std::uint64_t generation = m_generation;
    // Counted before continueSpeech() runs below, which uses the number to decide whether another
    // piece may be rendered.
    ++m_chunksInPlayer;
    // The player keeps a loud piece from clipping by playing it softer; the pieces after it
    // keep that level, so that the voice does not jump between sentences.
    m_replyVolume = limitedGain(audio.samples, m_replyVolume);
    // The samples move into the player here, so their level has to be measured before this call.
    SpeechPlayer::of(*m_audioCapture)
        .playTTSAudio(std::move(audio.samples), audio.sampleRate, m_replyVolume, [self, generation] {
            if (!self)
                return;
            qCDebug(lcTTS, "TTS playback finished");
            // The end of a buffer that stop() discarded says nothing about what plays now.
            if (generation != self->m_generation)
                return;
            --self->m_chunksInPlayer;
            self->continueSpeech();
        });
    // Goes on at once instead of waiting for the playback to end, so the next piece is rendered
    // while this one sounds.
    continueSpeech();
}

void SharedTTSService::continueSpeech()
{
    if (m_currentRender)
        return; // its answer continues
    // One piece plays while the next waits in the player behind it, so there is no gap
    // between them, and no more than that is held in memory.
    if (!m_chunks.isEmpty()) {
        // With pieces A, B and C: A is handed over (1 in the player) and B is rendered; B is
        // handed over (2) and C has to wait. When A ends the count falls to 1 and C is rendered.
        if (m_chunksInPlayer < 2)
            renderNextChunk();
        return;
    }
    // Otherwise the last pieces are still sounding, and the end of their playback calls this
    // method again.
    if (m_chunksInPlayer == 0)
        processNextInQueue();
}

void SharedTTSService::processNextInQueue()
{
    qCDebug(lcTTS, "processNextInQueue called, queue size: %lld", static_cast<long long>(m_speechQueue.size()));
    if (!m_speechQueue.isEmpty()) {
        // The speaking flag is not touched between two queued texts, so listeners see one unbroken
        // stretch of speech.
        performSpeech(m_speechQueue.takeFirst());
        return;
    }
    qCDebug(lcTTS, "Setting isSpeaking = false");
    setIsSpeaking(false);
}

void SharedTTSService::stop()
{
    // Moved on first, so that a callback set off by the steps below already counts as outdated.
    ++m_generation;
    if (m_currentRender)
        m_provider->cancel(*m_currentRender);
    m_currentRender.reset();
    if (m_audioCapture)
        SpeechPlayer::of(*m_audioCapture).stopTTSPlayback();
    m_chunks.clear();
    // Reset by hand, because the completions of discarded buffers return before they count down.
    m_chunksInPlayer = 0;
    m_speechQueue.clear();
    // Comes last: a listener may call speak() at once, and clearing the queue or the pieces after
    // that would lose the new text.
    setIsSpeaking(false);
}

void SharedTTSService::setSelectedVoice(const QString& voice)
{
    // Saved even when nothing changes, because the voice in use may be a default that the
    // constructor worked out and did not store.
    QSettings().setValue(QLatin1String(selectedVoiceKey), voice);
    if (m_selectedVoice == voice)
        return;
    m_selectedVoice = voice;
    emit selectedVoiceChanged();
}

void SharedTTSService::setVoiceSpeed(float speed)
{
    QSettings().setValue(QLatin1String(voiceSpeedKey), speed);
    if (m_voiceSpeed == speed)
        return;
    m_voiceSpeed = speed;
    emit voiceSpeedChanged();
}

QString SharedTTSService::selectedLanguage() const
{
    // Without a synced language the answer can change when the voices arrive, because the default
    // is worked out anew on each call.
    return settings().ttsLanguage().value_or(defaultSystemLanguageCode());
}

void SharedTTSService::setSelectedLanguage(const QString& language)
{
    // Read before the setting is written. Choosing the language that was already in effect by
    // default saves it but keeps the current voice; a different one replaces the voice with that
    // language's default.
    const QString old = selectedLanguage();
    settings().setTtsLanguage(language);
    if (language == old)
        return;
    setSelectedVoice(TTSVoice::defaultVoiceId(language));
}

QList<TTSVoice> SharedTTSService::currentAvailableVoices() const
{
    const QString language = selectedLanguage();
    QList<TTSVoice> voices;
    for (const TTSVoice& voice : m_provider->availableVoices()) {
        if (voice.language == language)
            voices.append(voice);
    }
    return voices;
}

void SharedTTSService::setVoice(const QString& identifier)
{
    setSelectedVoice(identifier);
    const QList<TTSVoice> voices = currentAvailableVoices();
    const auto found = std::find_if(voices.begin(), voices.end(), [&](const TTSVoice& voice) { return voice.id == identifier; });
    // An identifier not in the list stays selected, and the language is left as it is.
    if (found == voices.end())
        return;
    setSelectedLanguage(found->language);
    qCInfo(lcTTS, "Voice changed to %s, language set to %s", qUtf8Printable(found->name), qUtf8Printable(found->language));
}

QString SharedTTSService::voiceIdentifier(const QString& text) const
{
    if (m_selectedVoice != QLatin1String(autoVoice))
        return m_selectedVoice;
    // Text not recognised as Spanish gets the English voice, whatever its language.
    const QString tag = LocaleHelper::isSpanishText(text) ? QStringLiteral("es-ES") : QStringLiteral("en-US");
    return TTSVoice::defaultVoiceId(tag.left(2));
}

void SharedTTSService::warmup(std::function<void()> done)
{
    qCDebug(lcTTS, "Warming up TTS...");
    const QString language = settings().ttsLanguage().value_or(defaultSystemLanguageCode());
    const QString greeting = language == QLatin1String("es") ? QStringLiteral("hola") : QStringLiteral("hello");
    // The render id is not kept, so stop() does not cancel the warm-up and the speaking flag stays
    // untouched. The audio is dropped, and done runs after a failure too.
    m_provider->synthesize(greeting, m_selectedVoice, m_voiceSpeed, this,
                           [done = std::move(done)](const Result<SpeechAudio, TTSError>& result) {
        if (result)
            qCDebug(lcTTS, "TTS warmup complete");
        else
            qCCritical(lcTTS, "TTS warmup failed: %s", qUtf8Printable(result.error().localizedDescription()));
        if (done)
            done();
    });
}

void SharedTTSService::warmUpVoices(std::function<void()> done)
{
    if (m_isVoicesReady) {
        if (done)
            done();
        return;
    }
    QPointer<SharedTTSService> self(this);
    m_provider->loadVoices([self, done = std::move(done)] {
        // If the service is gone, done is not called.
        if (!self)
            return;
        if (!languageCache())
            languageCache() = languagesOf(self->m_provider->installedVoices());
        // Two overlapping calls can both get here; the signal is sent once. The language cache is
        // filled before it, so listeners can read the list.
        if (!self->m_isVoicesReady) {
            self->m_isVoicesReady = true;
            emit self->isVoicesReadyChanged();
        }
        if (done)
            done();
    });
}

QList<SharedTTSService::Language> SharedTTSService::languagesOf(const QList<SynthesisVoice>& installed)
{
    QList<Language> languages;
    QSet<QString> seen;
    for (const SynthesisVoice& voice : installed) {
        const QString code = SystemTTSProvider::languageCode(voice.language);
        // Voices that share a language code give a single entry, and a voice without a code gives
        // none.
        if (code.isEmpty() || seen.contains(code))
            continue;
        seen.insert(code);
        languages.append(Language { code, LanguageNames::displayName(code) });
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Compares names by the rules of the locale, ignoring case; equal names keep the order of the
    // installed voices.
    std::stable_sort(languages.begin(), languages.end(),
                     [&](const Language& a, const Language& b) { return collator.compare(a.name, b.name) < 0; });
    return languages;
}

QList<SharedTTSService::Language> SharedTTSService::availableLanguages()
{
    return languageCache().value_or(QList<Language>());
}

QString SharedTTSService::defaultSystemLanguageCode()
{
    const QString code = systemLocaleLanguage();
    if (code.isEmpty())
        return QStringLiteral("en");
    const auto& languages = languageCache();
    if (!languages)
        return code;
    const bool isSpoken = std::any_of(languages->begin(), languages->end(), [&](const Language& language) { return language.code == code; });
    // With voices for "en" and "de", a system set to "fi" gets "en"; before the voices were known,
    // the answer was "fi".
    return isSpoken ? code : QStringLiteral("en");
}

} // namespace zelvio
