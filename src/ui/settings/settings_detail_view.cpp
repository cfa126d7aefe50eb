/*
 * Holds the scroll area of the settings and swaps the page inside it. The constructor and later
 * changes of category both go through setCategory, which asks makePage for a new page and hands it
 * to the scroll area in a fresh container. makePage picks from the shared services the ones each
 * page takes.
 */
#include "ui/settings/settings_detail_view.h"

#include "agents/agent_detector.h"
#include "sessions/session_manager.h"
#include "state/cloud_settings_service.h"
#include "ui/settings/agent_settings_view.h"
#include "ui/settings/devices_link.h"
#include "voice/output/shared_tts_service.h"
#include "ui/settings/conversation_settings_view.h"
#include "ui/settings/devices_settings_view.h"
#include "ui/settings/general_settings_view.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zelvio {

SettingsDetailView::SettingsDetailView(SettingsServices services, SettingsCategory category, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_category(category)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("settingsScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_scroll);
    // Comes last because it needs m_services and m_scroll in place.
    setCategory(category);
}

void SettingsDetailView::setCategory(SettingsCategory category)
{
    m_category = category;
    // The old page goes with its container: every visit starts from the stored values.
    auto* container = new QWidget;
    container->setObjectName(QStringLiteral("settingsPageContainer"));
    auto* centre = new QHBoxLayout(container);
    // The stretches have factor 0 and the page has 1, so the page takes the width first; past its
    // limit of 550 the two stretches share the rest and keep it centred.
    centre->addStretch();
    m_page = makePage(m_services, category);
    m_page->setMaximumWidth(550);
    m_page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centre->addWidget(m_page, 1);
    centre->addStretch();
    // QScrollArea deletes the previous container here, so pointers to controls of the old page end
    // with this call.
    m_scroll->setWidget(container);
}

QWidget* SettingsDetailView::makePage(const SettingsServices& services, SettingsCategory category)
{
    switch (category) {
    case SettingsCategory::General:
        return new GeneralSettingsView(services.cloudSettings, services.applySleepPrevention, services.autostart);
    case SettingsCategory::Conversation:
        return new SharedConversationSettingsView(services.ttsService, services.cloudSettings, services.recognizerLocales);
    case SettingsCategory::Devices:
        return new DevicesSettingsView(services.devicesLink);
    case SettingsCategory::Agent:
        return new AgentSettingsView(services.agentDetector, services.cloudSettings, services.installerConfig);
    case SettingsCategory::Advanced: {
        SettingsResetTargets targets;
        targets.sessionManager = services.sessionManager;
        targets.devicesLink = services.devicesLink;
        targets.ttsService = services.ttsService;
        targets.installerConfig = services.installerConfig;
        targets.onResetInMemoryState = services.onResetInMemoryState;
        return new AdvancedSettingsView(targets, services.version, services.build, services.updater);
    }
    }
    // A plain widget rather than null, since setCategory uses the result at once; reached only for
    // a value outside the cases above.
    return new QWidget;
}

} // namespace zelvio
