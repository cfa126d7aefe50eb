#pragma once

#include <QString>
#include <QUuid>
#include <functional>

class QWidget;

namespace zelvio {

class CompanionLink;
class PlatformServices;
class SharedServices;

// The window's two root views, built from the services they show. The main view and the
// first-run onboarding take the lower-layer objects they need from the two containers.
// `companion` may be null: the window then shows the unlinked state.
QWidget* makeContentView(SharedServices& shared, PlatformServices& platform, CompanionLink* companion, QWidget* parent);
// `onComplete` runs when the user has finished the onboarding.
QWidget* makeOnboardingView(SharedServices& shared, PlatformServices& platform, std::function<void()> onComplete,
                            QWidget* parent);

} // namespace zelvio
