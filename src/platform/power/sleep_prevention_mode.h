#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace zelvio {

// How far the machine is kept awake while the application runs; stored as its text.
enum class SleepPreventionMode { Never, IdleOnly, Always };

QString toString(SleepPreventionMode mode);
// Exactly "never", "idleOnly" or "always"; any other text (other letter case too) gives none.
std::optional<SleepPreventionMode> sleepPreventionModeFromString(const QString& text);
QList<SleepPreventionMode> allSleepPreventionModes();

} // namespace zelvio
