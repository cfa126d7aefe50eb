#pragma once

#include <QString>
#include <QUuid>
#include <functional>

class QWidget;

namespace zelvio {

class PlatformServices;
class SharedServices;

// The window's two root views, built from the services they show. The main view and the
// first-run onboarding take the lower-layer objects they need from the two containers.
// `forceUnsubscribeTerminal` tells the paired phones to let go of a session's terminal slot
// (empty without a companion link).
QWidget* makeContentView(SharedServices& shared, PlatformServices& platform,
                         std::function<void(const QUuid& sessionId, const QString& slot)> forceUnsubscribeTerminal,
                         QWidget* parent);
// `onComplete` runs when the user has finished the onboarding.
QWidget* makeOnboardingView(SharedServices& shared, PlatformServices& platform, std::function<void()> onComplete,
                            QWidget* parent);

} // namespace zelvio
