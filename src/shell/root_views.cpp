#include "shell/root_views.h"

#include "l10n/l10n.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace zelvio {

QWidget* makeContentView(SharedServices&, PlatformServices&, QWidget* parent)
{
    auto* label = new QLabel(L10n::appName(), parent);
    label->setObjectName(QStringLiteral("contentView"));
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    label->setFocusPolicy(Qt::StrongFocus);
    return label;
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
