/*
 * Builds the window's two root views by collecting service pointers, callbacks and plain values
 * from the two containers into one struct, which the view's constructor then receives. The
 * containers lend their services as raw pointers and keep ownership, so they have to outlive the
 * views. Optional parts, such as a recogniser or the companion link, are tested first and leave
 * their fields at the defaults when absent. Where a callback can outlive its target, a QPointer
 * turns the late call into nothing.
 */
#include "shell/root_views.h"

#include "companion/companion_link.h"
#include "platform/speech/recognizer/speech_recognizer.h"
#include "shell/companion_devices_link.h"
#include "shell/platform_services.h"
#include "shell/shared_services.h"
#include "state/cloud_settings_service.h"
#include "ui/onboarding/onboarding_view.h"
#include "ui/settings/settings_detail_view.h"
#include "ui/window/content_view.h"
#include "ui/window/content_view_services.h"
#include "voice/input/shared_asr_service.h"
#include "voice/input/shared_audio_capture.h"
#include "voice/output/shared_tts_service.h"
#include "agents/agent_detector.h"
#include "sessions/session_manager.h"

#include <QCoreApplication>
#include <QPointer>

namespace zelvio {

QWidget* makeContentView(SharedServices& shared, PlatformServices& platform, const RootViewLinks& links, QWidget* parent)
{
    ContentViewServices services;
    services.appState = platform.appState();
    services.actionDispatcher = platform.actionDispatcher();
    services.sessionManager = platform.sessionManager();
    services.agentDetector = platform.agentDetector();
    services.voiceManager = shared.voiceManager();

    // The devices page opens the pairing sheet through the view that is made below.
    auto view = std::make_shared<QPointer<ContentView>>();
    auto settings = std::make_shared<SettingsServices>();
    settings->cloudSettings = &shared.cloudSettings();
    settings->ttsService = shared.ttsService();
    // The locales are read once, while the view is built. Without a speech service or a recogniser
    // the list keeps its default.
    if (SharedASRService* asr = shared.asrService(); asr && asr->recognizer())
        settings->recognizerLocales = asr->recognizer()->supportedLocales();
    settings->agentDetector = platform.agentDetector();
    settings->sessionManager = platform.sessionManager();
    settings->applySleepPrevention = links.applySleepPrevention;
    settings->installerConfig = platform.config().hooksInstaller;
    settings->version = QCoreApplication::applicationVersion();
    settings->build = QStringLiteral(ZELVIO_BUILD_ID);
    settings->onResetInMemoryState = links.onResetInMemoryState;

    // Without a companion the server, pairing and certificate fields, the unsubscribe callback and
    // the devices link all keep their defaults.
    if (CompanionLink* companion = links.companion) {
        services.webSocketServer = &companion->server();
        services.pairingService = &companion->pairing();
        services.certificateService = &companion->certificates();
        // The view keeps this callback and may still call it after the link has gone; the QPointer
        // is then null and the call does nothing.
        services.forceUnsubscribeTerminal = [link = QPointer<CompanionLink>(companion)](const QUuid& id, const QString& slot) {
            if (link)
                link->server().forceUnsubscribeTerminal(id, slot);
        };
        // The callback shares ownership of the holder, not of the view. The holder is still empty
        // here and is filled once the view exists; it empties itself again when the view is
        // destroyed, so both cases end without a call.
        settings->devicesLink = new CompanionDevicesLink(*companion, [view] {
            if (*view)
                (*view)->openPairingSheet();
        }, companion);
    }
    services.settings = settings;

    // The services must be complete by now, because the constructor receives them before the
    // holder points to the view.
    auto* content = new ContentView(services, parent);
    content->setObjectName(QStringLiteral("contentView"));
    *view = content;
    return content;
}

QWidget* makeOnboardingView(SharedServices& shared, PlatformServices& platform, std::function<void()> onComplete,
                            QWidget* parent)
{
    OnboardingServices services;
    services.agentDetector = platform.agentDetector();
    services.audioCapture = shared.audioCapture();
    services.asrService = shared.asrService();
    services.ttsService = shared.ttsService();
    services.cloudSettings = &shared.cloudSettings();
    if (SharedASRService* asr = shared.asrService(); asr && asr->recognizer())
        services.voiceTest.recognizerLocales = asr->recognizer()->supportedLocales();
    auto* view = new OnboardingView(services, std::move(onComplete), parent);
    view->setObjectName(QStringLiteral("onboardingView"));
    return view;
}

} // namespace zelvio
