/*
 * Renders text through the espeak synthesiser and turns the engine's raw voice list into the one
 * the pickers show. The engine is asked for its voices once; callers that come meanwhile queue,
 * and both the raw and the built list are kept for later reads. synthesize() undoes the
 * default-voice identifiers which buildVoiceList() puts in the list, and engine failures come back
 * as TTSError messages.
 */
#include "voice/output/system_tts_provider.h"

#include "l10n/l10n.h"
#include "platform/speech/synthesizer/espeak_synthesizer.h"

#include <QLocale>
#include <QSet>

namespace zelvio {

namespace {

// The region subtag of a tag such as "en-gb-scotland" or "es-419"; empty without one.
QString regionOf(const QString& tag)
{
    // "en-gb-scotland" gives "GB" and "es-419" gives "419"; the second part of "cmn-latn-pinyin"
    // has four letters, so it is no region and gives an empty string.
    const QStringList parts = tag.split(QLatin1Char('-'));
    if (parts.size() < 2)
        return QString();
    const QString& candidate = parts.at(1);
    const bool isLetters = candidate.size() == 2 && candidate.at(0).isLetter() && candidate.at(1).isLetter();
    const bool isDigits = candidate.size() == 3 && candidate.at(0).isDigit() && candidate.at(1).isDigit() && candidate.at(2).isDigit();
    return isLetters || isDigits ? candidate.toUpper() : QString();
}

QString regionName(const QString& region)
{
    if (region.isEmpty())
        return QString();
    // Qt answers an unknown code with AnyTerritory; an empty name then keeps the voice free of a
    // meaningless suffix.
    const QLocale::Territory territory = QLocale::codeToTerritory(region);
    if (territory == QLocale::AnyTerritory)
        return QString();
    return QLocale::territoryToString(territory);
}

TTSError errorOf(const SynthesisError& error)
{
    // A cancelled request and an empty result get fixed texts; both engine kinds leave the switch,
    // so the engine's own message is passed on.
    switch (error.kind) {
    case SynthesisError::Kind::Cancelled:
        return TTSError::synthesisError(QStringLiteral("Speech cancelled"));
    case SynthesisError::Kind::NoAudio:
        return TTSError::synthesisError(QStringLiteral("No audio data produced"));
    case SynthesisError::Kind::EngineUnavailable:
    case SynthesisError::Kind::EngineFailure:
        break;
    }
    return TTSError::synthesisError(error.message);
}

} // namespace

SystemTTSProvider::SystemTTSProvider()
    : m_synthesizer(std::make_unique<EspeakSynthesizer>())
    , m_context(std::make_unique<QObject>())
{
}

// Defaulted here because the header only forward-declares EspeakSynthesizer, and unique_ptr needs
// the complete type to delete it.
SystemTTSProvider::~SystemTTSProvider() = default;

QString SystemTTSProvider::id() const
{
    return QString::fromLatin1(providerId);
}

QString SystemTTSProvider::displayName() const
{
    return L10n::ttsProviderApple();
}

QList<TTSVoice> SystemTTSProvider::availableVoices() const
{
    return m_voices.value_or(QList<TTSVoice>());
}

QList<SynthesisVoice> SystemTTSProvider::installedVoices() const
{
    return m_installed.value_or(QList<SynthesisVoice>());
}

void SystemTTSProvider::loadVoices(std::function<void()> done)
{
    // Once the list is there, `done` runs inside this call; before that it runs later, so callers
    // must cope with both.
    if (m_voices) {
        if (done)
            done();
        return;
    }
    if (done)
        m_voiceWaiters.push_back(std::move(done));
    // One listing answers every waiter, so a second caller only joins the queue.
    if (m_isLoadingVoices)
        return;
    m_isLoadingVoices = true;
    m_synthesizer->listVoices(m_context.get(), [this](QList<SynthesisVoice> installed) {
        m_isLoadingVoices = false;
        m_installed = installed;
        m_voices = buildVoiceList(installed);
        // Both lists are set and the queue is emptied before a waiter runs, so a waiter may read
        // the voices or call loadVoices() again.
        auto waiters = std::move(m_voiceWaiters);
        m_voiceWaiters.clear();
        for (auto& waiter : waiters)
            waiter();
    });
}

QString SystemTTSProvider::languageCode(const QString& tag)
{
    return tag.section(QLatin1Char('-'), 0, 0).toLower();
}

QList<TTSVoice> SystemTTSProvider::buildVoiceList(const QList<SynthesisVoice>& installed)
{
    // Distinct tags per language, lower-cased so that "en-GB" and "en-gb" count once. This needs a
    // pass of its own: the first voice's name already depends on the tags that follow it.
    QHash<QString, QSet<QString>> tagsPerLanguage;
    for (const SynthesisVoice& voice : installed)
        tagsPerLanguage[languageCode(voice.language)].insert(voice.language.toLower());

    const QString provider = QString::fromLatin1(providerId);
    QList<TTSVoice> list;
    QSet<QString> seenLanguages;
    QSet<QString> seenVoices;
    for (const SynthesisVoice& voice : installed) {
        const QString code = languageCode(voice.language);
        if (!seenLanguages.contains(code)) {
            seenLanguages.insert(code);
            list.append(TTSVoice { TTSVoice::defaultVoiceId(code), L10n::voiceDefault(), code, provider });
        }
        if (seenVoices.contains(voice.identifier))
            continue;
        seenVoices.insert(voice.identifier);
        // The engine writes "English_(Great_Britain)".
        QString name = QString(voice.name).replace(QLatin1Char('_'), QLatin1Char(' '));
        // With "en-gb" and "en-us" installed, "en" has two tags and the British voice gets "
        // (United Kingdom)" appended; a language with a single tag keeps the plain name.
        if (tagsPerLanguage.value(code).size() >= 2) {
            const QString region = regionName(regionOf(voice.language));
            if (!region.isEmpty())
                name += QStringLiteral(" (") + region + QLatin1Char(')');
        }
        list.append(TTSVoice { voice.identifier, name, code, provider });
    }
    return list;
}

TTSProvider::RenderId SystemTTSProvider::synthesize(const QString& text, const QString& voice, float speed,
                                                    QObject* context, SynthesisCallback done)
{
    SynthesisRequest request;
    request.text = text;
    // A default-voice identifier names a language: the engine picks its voice for it.
    request.voice = TTSVoice::defaultVoiceLanguage(voice).value_or(voice);
    request.speed = speed;
    return m_synthesizer->render(request, context, [done = std::move(done)](Result<SynthesizedAudio, SynthesisError> result) {
        if (!result) {
            done(Failure(errorOf(result.error())));
            return;
        }
        SynthesizedAudio audio = std::move(result).value();
        done(SpeechAudio { std::move(audio.samples), double(audio.sampleRate) });
    });
}

void SystemTTSProvider::cancel(RenderId id)
{
    m_synthesizer->cancel(id);
}

} // namespace zelvio
