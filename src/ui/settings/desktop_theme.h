#pragma once

#include "ui/settings/app_theme.h"

#include <QObject>
#include <QPalette>
#include <optional>

class QDBusVariant;

namespace zelvio::ui {

// Colours the application from the user's theme choice. "System" follows the desktop's light
// or dark preference: the XDG portal's "color-scheme" setting where a portal answers (asked
// without blocking, then watched), else the palette the platform gave at start. An explicit
// Light or Dark choice is kept whatever the desktop says.
class DesktopTheme : public QObject {
    Q_OBJECT

public:
    enum class Scheme { NoPreference, Dark, Light };

    // The process's one watcher; the first call takes the platform's palette and starts
    // asking the portal.
    static DesktopTheme& instance();

    // The user's choice, applied at once.
    void setAppTheme(AppTheme theme);
    AppTheme appTheme() const { return m_appTheme; }

    // What the desktop last said, if anything.
    std::optional<Scheme> portalScheme() const { return m_scheme; }
    // The desktop's preference (what the portal's answers report); it colours the
    // application only while the choice is System.
    void applyScheme(Scheme scheme);

    // The palettes the two explicit choices apply.
    static QPalette darkPalette();
    QPalette lightPalette() const;

signals:
    void schemeChanged();

private slots:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    explicit DesktopTheme(QObject* parent = nullptr);
    void askPortal();
    QPalette chosenPalette() const;
    void applyPalette();

    std::optional<Scheme> m_scheme;
    AppTheme m_appTheme = AppTheme::System;
    QPalette m_platformPalette;
};

} // namespace zelvio::ui
