#include "shell/root_views.h"

#include "l10n/l10n.h"
#include "shell/platform_services.h"
#include "shell/shared_services.h"
#include "ui/window/content_view.h"
#include "ui/window/content_view_services.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace zelvio {

QWidget* makeContentView(SharedServices& shared, PlatformServices& platform,
                         std::function<void(const QUuid& sessionId, const QString& slot)> forceUnsubscribeTerminal,
                         QWidget* parent)
{
    ContentViewServices services;
    services.appState = platform.appState();
    services.actionDispatcher = platform.actionDispatcher();
    services.sessionManager = platform.sessionManager();
    services.agentDetector = platform.agentDetector();
    services.voiceManager = shared.voiceManager();
    services.forceUnsubscribeTerminal = std::move(forceUnsubscribeTerminal);
    auto* view = new ContentView(services, parent);
    view->setObjectName(QStringLiteral("contentView"));
    return view;
}

QWidget* makeOnboardingView(SharedServices&, PlatformServices&, std::function<void()> onComplete, QWidget* parent)
{
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("onboardingView"));
    auto* layout = new QVBoxLayout(view);
    auto* title = new QLabel(L10n::onboardingTitle(), view);
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    auto* done = new QPushButton(L10n::appName(), view);
    done->setObjectName(QStringLiteral("onboardingDone"));
    QObject::connect(done, &QPushButton::clicked, view, [onComplete = std::move(onComplete)] {
        if (onComplete)
            onComplete();
    });
    layout->addStretch();
    layout->addWidget(title);
    layout->addWidget(done, 0, Qt::AlignHCenter);
    layout->addStretch();
    return view;
}

} // namespace zelvio
