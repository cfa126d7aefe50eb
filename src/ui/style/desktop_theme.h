#pragma once

#include <QObject>
#include <optional>

class QDBusVariant;

namespace zelvio::ui {

// Follows the desktop's light or dark preference: the XDG portal's "color-scheme" setting
// where a portal answers (asked without blocking, then watched), else Qt's own palette,
// which is left as the platform gave it.
class DesktopTheme : public QObject {
    Q_OBJECT

public:
    enum class Scheme { NoPreference, Dark, Light };

    // The process's one watcher; the first call starts asking the portal.
    static DesktopTheme& instance();

    std::optional<Scheme> portalScheme() const { return m_scheme; }
    // Applies a scheme to the application's palette (also what the portal's answers do).
    void applyScheme(Scheme scheme);

signals:
    void schemeChanged();

private slots:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    explicit DesktopTheme(QObject* parent = nullptr);
    void askPortal();

    std::optional<Scheme> m_scheme;
};

} // namespace zelvio::ui
