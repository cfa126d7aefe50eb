/*
 * Brings up detection in two stages: a pool thread reads the voice-activity model, then the main
 * thread resolves a locale and loads the recogniser for it. A failure at either stage and the
 * final success both end in finish(), which lowers the loading flag and answers the callers that
 * gathered meanwhile. onModelLoaded comes between the stages, onReady after the second.
 */
#include "voice/input/detection_model_loader.h"

#include "core/log_categories.h"
#include "core/main_thread.h"
#include "platform/speech/recognizer/speech_recognizer.h"
#include "platform/speech/vad/silero_vad_model.h"
#include "state/cloud_settings_service.h"
#include "voice/input/speech_locale_resolver.h"

#include <QPointer>
#include <QThreadPool>

namespace zelvio {

namespace {

std::optional<QString> loadInstalledVadModel(std::shared_ptr<const vad::SileroVadModel>& model)
{
    auto loaded = vad::SileroVadModel::loadInstalled();
    if (!loaded)
        return loaded.error().message;
    model = std::move(loaded).value();
    return std::nullopt;
}

} // namespace

DetectionModelLoader::DetectionModelLoader(std::shared_ptr<SpeechRecognizer> recognizer, std::shared_ptr<VoiceClock> clock,
                                           QObject* context)
    : m_recognizer(std::move(recognizer))
    , m_clock(std::move(clock))
    , m_context(context)
    , m_modelLoader(loadInstalledVadModel)
{
}

void DetectionModelLoader::load(Done done)
{
    // Queued before the flag is looked at, so a caller that joins a running load gets the same
    // answer as the one that began it.
    if (done)
        m_waiters.push_back(std::move(done));
    if (m_isLoading)
        return;
    m_isLoading = true;
    m_loadStart = m_clock->now();
    qCInfo(lcAudioCapture, "Initializing Silero VAD + SpeechTranscriber...");

    // Reading the model file takes a moment: off the main thread. The loader belongs to the
    // context, so while the context exists so does the loader.
    QPointer<QObject> context(m_context);
    // Copied here so the pool thread does not read m_modelLoader, which setModelLoader() may
    // replace meanwhile.
    ModelLoader loader = m_modelLoader;
    QThreadPool::globalInstance()->start([this, context, loader] {
        std::shared_ptr<const vad::SileroVadModel> model;
        const std::optional<QString> error = loader ? loader(model) : std::optional<QString>(QStringLiteral("no model loader"));
        postToMainThread([this, context, model, error] {
            // Must come before any member is touched: once the context is gone, `this` may be gone
            // too.
            if (!context)
                return;
            // A null model without an error text counts as a failure too.
            if (error || !model)
                return finish(error.value_or(QStringLiteral("The voice-activity model could not be loaded")));
            if (onModelLoaded)
                onModelLoaded(model);
            qCInfo(lcAudioCapture, "Silero VAD initialized (model ready)");
            loadRecognizer();
        });
    });
}

void DetectionModelLoader::loadRecognizer()
{
    if (!m_recognizer)
        return finish(QStringLiteral("No speech recogniser"));
    const std::optional<QString> language = (m_settings ? m_settings : &CloudSettingsService::shared())->ttsLanguage();
    const QStringList supported = m_recognizer->supportedLocales();
    auto locale = SpeechLocaleResolver::resolveLocale(language, supported, SpeechLocaleResolver::systemLocale());
    if (!locale)
        return finish(locale.error().message);
    auto installed = SpeechLocaleResolver::ensureModelInstalled(locale.value(), supported);
    if (!installed)
        return finish(installed.error().message);
    const QString resolved = locale.value();
    m_recognizer->load(resolved, m_context, [this, resolved](Result<Ok, RecognitionError> loaded) {
        if (!loaded)
            return finish(loaded.error().message);
        // Comes before the waiters are answered: the capture raises its ready flag here, so a
        // waiter can start recording at once.
        if (onReady)
            onReady(resolved);
        qCInfo(lcAudioCapture, "VAD initialized in %ss",
               qPrintable(QString::number(secondsBetween(m_loadStart, m_clock->now()), 'f', 2)));
        finish(std::nullopt);
    });
}

void DetectionModelLoader::finish(const std::optional<QString>& error)
{
    m_isLoading = false;
    if (error)
        qCCritical(lcAudioCapture, "Voice detection failed to load: %s", qPrintable(*error));
    // The flag is down and the list emptied before anyone is called, so a waiter that calls load()
    // again starts a fresh load instead of changing the vector being walked.
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto& waiter : waiters)
        waiter(error);
}

} // namespace zelvio
