#pragma once

#include <functional>

class QWidget;

namespace zelvio {

class PlatformServices;
class SharedServices;

// The window's two root views, built from the services they show. The main view and the
// first-run onboarding take the lower-layer objects they need from the two containers.
QWidget* makeContentView(SharedServices& shared, PlatformServices& platform, QWidget* parent);
// `onComplete` runs when the user has finished the onboarding.
QWidget* makeOnboardingView(SharedServices& shared, PlatformServices& platform, std::function<void()> onComplete,
                            QWidget* parent);

} // namespace zelvio
