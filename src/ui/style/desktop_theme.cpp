/*
 * Asks the desktop portal over D-Bus for the colour scheme and repaints the application to match.
 * The first use of the singleton subscribes to changes and sends one asynchronous read; both
 * answers are decoded by the same function and end in applyScheme(), which swaps the palette and
 * then emits schemeChanged(). With no session bus, or on a failed read, the scheme stays unset and
 * the palette is not touched.
 */
#include "ui/style/desktop_theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPalette>
#include <QStyle>

namespace zelvio::ui {

namespace {

constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearanceGroup = "org.freedesktop.appearance";
constexpr const char* colorSchemeKey = "color-scheme";

QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x1e, 0x1e, 0x1e);
    const QColor base(0x26, 0x26, 0x28);
    const QColor text(0xe8, 0xe8, 0xea);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x33, 0x33, 0x36));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
    palette.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x0a, 0x84, 0xff));
    // The setColor() calls above without a group write to every colour group, so these disabled
    // shades have to come after them or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    return palette;
}

std::optional<DesktopTheme::Scheme> schemeFromValue(const QVariant& value)
{
    // The Read call wraps the value in one more variant than SettingChanged does.
    QVariant inner = value;
    // Unwraps any number of layers, including none, so the read reply and the change signal can
    // share this function.
    while (inner.canConvert<QDBusVariant>() && inner.userType() == qMetaTypeId<QDBusVariant>())
        inner = inner.value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = inner.toUInt(&ok);
    // A value that is not a number gives no scheme at all, and both callers then keep the current
    // one. That differs from NoPreference, which is itself applied.
    if (!ok)
        return std::nullopt;
    switch (number) {
    case 1:
        return DesktopTheme::Scheme::Dark;
    case 2:
        return DesktopTheme::Scheme::Light;
    // Zero and any number not handled above, such as 3, count as no preference.
    default:
        return DesktopTheme::Scheme::NoPreference;
    }
}

} // namespace

DesktopTheme& DesktopTheme::instance()
{
    // Owned by the application object, so that object must exist before the first call, and the
    // reference must not be used once it is destroyed.
    static DesktopTheme* theme = new DesktopTheme(qApp);
    return *theme;
}

DesktopTheme::DesktopTheme(QObject* parent) : QObject(parent)
{
    askPortal();
}

void DesktopTheme::askPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribing before reading means a change made between the two steps is not missed. The slot
    // is named by its signature text, so renaming portalSettingChanged() or altering its
    // parameters breaks the connection at run time, not at compile time.
    bus.connect(QLatin1String(portalService), QLatin1String(portalPath), QLatin1String(settingsInterface),
                QStringLiteral("SettingChanged"), this,
                SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(portalService), QLatin1String(portalPath),
                                                       QLatin1String(settingsInterface), QStringLiteral("Read"));
    call << QLatin1String(appearanceGroup) << QLatin1String(colorSchemeKey);
    // The reply is awaited in the event loop for at most 2000 ms; the watcher deletes itself once
    // it has finished.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QVariant> reply = *finished;
        if (reply.isError())
            return;
        if (const auto scheme = schemeFromValue(reply.value()))
            applyScheme(*scheme);
    });
}

void DesktopTheme::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    // The signal reports other settings of the portal too, so everything but the colour scheme is
    // dropped here.
    if (group != QLatin1String(appearanceGroup) || key != QLatin1String(colorSchemeKey))
        return;
    if (const auto scheme = schemeFromValue(value.variant()))
        applyScheme(*scheme);
}

void DesktopTheme::applyScheme(Scheme scheme)
{
    // The scheme starts unset, so the first one applied always gets through, even NoPreference.
    // Later repeats, such as a signal and a read reply carrying the same value, emit nothing.
    if (m_scheme == scheme)
        return;
    m_scheme = scheme;
    // Palette and style belong to QApplication; under a plainer application object the scheme is
    // still recorded and announced.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        if (scheme == Scheme::Dark)
            app->setPalette(darkPalette());
        else if (scheme == Scheme::Light)
            app->setPalette(app->style()->standardPalette());
    }
    // Emitted after the palette is set, so a listener that reads the application palette sees the
    // new colours.
    emit schemeChanged();
}

} // namespace zelvio::ui
