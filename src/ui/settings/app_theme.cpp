/*
 * Turns a theme into its stored text and back, and gives its translated name and icon name, with
 * toString as the one spelling that both storing and reading go through.
 */
#include "ui/settings/app_theme.h"

#include "l10n/l10n.h"

#include <QSettings>

namespace zelvio {

QString toString(AppTheme theme)
{
    switch (theme) {
    case AppTheme::System:
        return QStringLiteral("system");
    case AppTheme::Light:
        return QStringLiteral("light");
    case AppTheme::Dark:
        return QStringLiteral("dark");
    }
    return QStringLiteral("system");
}

std::optional<AppTheme> appThemeFromString(const QString& text)
{
    // Compares against toString of each listed theme, so one missing from allAppThemes could be
    // stored but would not read back.
    for (const AppTheme theme : allAppThemes) {
        if (toString(theme) == text)
            return theme;
    }
    return std::nullopt;
}

AppTheme storedAppTheme()
{
    // An absent key gives an empty text, which matches no theme and so ends as System.
    return appThemeFromString(QSettings().value(appThemeKey).toString()).value_or(AppTheme::System);
}

void storeAppTheme(AppTheme theme)
{
    QSettings().setValue(appThemeKey, toString(theme));
}

QString appThemeDisplayName(AppTheme theme)
{
    switch (theme) {
    case AppTheme::System:
        return L10n::lookup(QStringLiteral("theme_system"));
    case AppTheme::Light:
        return L10n::lookup(QStringLiteral("theme_light"));
    case AppTheme::Dark:
        return L10n::lookup(QStringLiteral("theme_dark"));
    }
    return {};
}

QString appThemeIcon(AppTheme theme)
{
    switch (theme) {
    case AppTheme::System:
        return QStringLiteral("rectangle.on.rectangle");
    case AppTheme::Light:
        return QStringLiteral("sun.max");
    case AppTheme::Dark:
        return QStringLiteral("moon");
    }
    return {};
}

} // namespace zelvio
