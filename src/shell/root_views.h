#pragma once

#include "platform/power/sleep_prevention_mode.h"

#include <functional>

class QWidget;

namespace zelvio {

class CompanionLink;
class PlatformServices;
class SharedServices;

// What the root views reach beyond the two containers.
struct RootViewLinks {
    // May be null: the window then shows the unlinked state.
    CompanionLink* companion = nullptr;
    // The power service's choice of sleep prevention (the settings' general page).
    std::function<void(SleepPreventionMode)> applySleepPrevention;
    // The application's own in-memory settings back to their defaults (the settings' reset).
    std::function<void()> onResetInMemoryState;
};

// The window's two root views, built from the services they show. The main view and the
// first-run onboarding take the lower-layer objects they need from the two containers.
QWidget* makeContentView(SharedServices& shared, PlatformServices& platform, const RootViewLinks& links, QWidget* parent);
// `onComplete` runs when the user has finished the onboarding.
QWidget* makeOnboardingView(SharedServices& shared, PlatformServices& platform, std::function<void()> onComplete,
                            QWidget* parent);

} // namespace zelvio
