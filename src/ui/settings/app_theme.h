#pragma once

#include <QString>

#include <array>
#include <optional>

namespace zelvio {

// The colour theme of the window, stored under "appTheme" as its text.
enum class AppTheme { System, Light, Dark };

inline constexpr std::array<AppTheme, 3> allAppThemes { AppTheme::System, AppTheme::Light, AppTheme::Dark };
inline constexpr const char* appThemeKey = "appTheme";

QString toString(AppTheme theme);
// Exactly "system", "light" or "dark"; any other text gives none.
std::optional<AppTheme> appThemeFromString(const QString& text);
// The stored theme; absent or unknown text reads as System.
AppTheme storedAppTheme();
void storeAppTheme(AppTheme theme);

QString appThemeDisplayName(AppTheme theme);
QString appThemeIcon(AppTheme theme);

} // namespace zelvio
