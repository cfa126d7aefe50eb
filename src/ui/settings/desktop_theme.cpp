#include "ui/settings/desktop_theme.h"

#include "ui_base/theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace zelvio::ui {

namespace {

constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearanceGroup = "org.freedesktop.appearance";
constexpr const char* colorSchemeKey = "color-scheme";

std::optional<DesktopTheme::Scheme> schemeFromValue(const QVariant& value)
{
    // The Read call wraps the value in one more variant than SettingChanged does.
    QVariant inner = value;
    while (inner.canConvert<QDBusVariant>() && inner.userType() == qMetaTypeId<QDBusVariant>())
        inner = inner.value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = inner.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    switch (number) {
    case 1:
        return DesktopTheme::Scheme::Dark;
    case 2:
        return DesktopTheme::Scheme::Light;
    default:
        return DesktopTheme::Scheme::NoPreference;
    }
}

// Fusion draws the outlines of check boxes, radio buttons, text fields, spin boxes and combo
// boxes a shade darker than the window, whatever the palette says: in a dark window they all
// but vanish. On a dark palette this style has them drawn in the palette's Mid colour, the
// colour of the window's other lines; light palettes are left as the style draws them.
class ReadableOutlineStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        switch (element) {
        case PE_IndicatorCheckBox:
        case PE_IndicatorRadioButton:
        case PE_FrameLineEdit:
        case PE_PanelLineEdit:
            if (isDark(option)) {
                withMidOutline(option, [&](const QStyleOption& copy) {
                    QProxyStyle::drawPrimitive(element, &copy, painter, widget);
                });
                return;
            }
            break;
        default:
            break;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        if ((control == CC_SpinBox || control == CC_ComboBox) && isDark(option)) {
            withMidOutline(option, [&](const QStyleOption& copy) {
                QProxyStyle::drawComplexControl(control, static_cast<const QStyleOptionComplex*>(&copy), painter,
                                                widget);
            });
            return;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

private:
    static bool isDark(const QStyleOption* option)
    {
        return option && ui_base::Theme::isDark(option->palette);
    }

    // Fusion's outline is the window colour darkened by 140%: a window colour of Mid
    // lightened by as much gives an outline of Mid. The copy keeps the option's own type.
    template<typename Draw>
    static void withMidOutline(const QStyleOption* option, Draw draw)
    {
        const QColor window = option->palette.color(QPalette::Mid).lighter(140);
        auto drawWith = [&](auto copy) {
            copy.palette.setColor(QPalette::Window, window);
            draw(copy);
        };
        if (const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option))
            drawWith(*spin);
        else if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option))
            drawWith(*combo);
        else if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option))
            drawWith(*frame);
        else if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option))
            drawWith(*button);
        else
            drawWith(*option);
    }
};

} // namespace

DesktopTheme& DesktopTheme::instance()
{
    static DesktopTheme* theme = new DesktopTheme(qApp);
    return *theme;
}

DesktopTheme::DesktopTheme(QObject* parent) : QObject(parent)
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        m_platformPalette = app->palette();
        // The application owns its style: the proxy gets a fresh one of the same kind.
        if (!dynamic_cast<ReadableOutlineStyle*>(app->style())) {
            if (QStyle* base = QStyleFactory::create(app->style()->name()))
                app->setStyle(new ReadableOutlineStyle(base));
        }
    }
    askPortal();
}

QPalette DesktopTheme::darkPalette()
{
    // Every role is set: roles left at Qt's defaults are light ones (frames, separators,
    // bright text), which draw light lines and dark-on-dark text in a dark window.
    const QColor window(0x1e, 0x1e, 0x1e);
    const QColor base(0x26, 0x26, 0x28);
    const QColor button(0x33, 0x33, 0x36);
    const QColor text(0xe8, 0xe8, 0xea);
    const QColor disabled(0x8a, 0x8a, 0x8e);
    const QColor accent(0x0a, 0x84, 0xff);
    // Mid draws the outlines of check boxes and text fields and the window's lines: it must
    // read against the window and the field's base (3:1 and more).
    const QColor mid(0x78, 0x78, 0x7e);
    QPalette palette(text, button, button.lighter(140), window.darker(140), mid, text, Qt::white, base, window);
    palette.setColor(QPalette::AlternateBase, QColor(0x2c, 0x2c, 0x2e));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x98, 0x98, 0x9d));
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x4c, 0xa6, 0xff));
    palette.setColor(QPalette::LinkVisited, QColor(0xbf, 0x5a, 0xf2));
    for (const QPalette::ColorRole role : { QPalette::Text, QPalette::WindowText, QPalette::ButtonText })
        palette.setColor(QPalette::Disabled, role, disabled);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x4a, 0x4a, 0x4e));
    return palette;
}

QPalette DesktopTheme::lightPalette() const
{
    // The platform's own palette where it is light; a dark desktop theme gives no light
    // palette of its own, so the style's standard one stands in.
    if (!ui_base::Theme::isDark(m_platformPalette))
        return m_platformPalette;
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app->style()->standardPalette();
    return QPalette();
}

void DesktopTheme::setAppTheme(AppTheme theme)
{
    m_appTheme = theme;
    applyPalette();
}

void DesktopTheme::askPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(QLatin1String(portalService), QLatin1String(portalPath), QLatin1String(settingsInterface),
                QStringLiteral("SettingChanged"), this,
                SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(portalService), QLatin1String(portalPath),
                                                       QLatin1String(settingsInterface), QStringLiteral("Read"));
    call << QLatin1String(appearanceGroup) << QLatin1String(colorSchemeKey);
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
    if (group != QLatin1String(appearanceGroup) || key != QLatin1String(colorSchemeKey))
        return;
    if (const auto scheme = schemeFromValue(value.variant()))
        applyScheme(*scheme);
}

void DesktopTheme::applyScheme(Scheme scheme)
{
    if (m_scheme == scheme)
        return;
    m_scheme = scheme;
    if (m_appTheme == AppTheme::System)
        applyPalette();
    emit schemeChanged();
}

QPalette DesktopTheme::chosenPalette() const
{
    switch (m_appTheme) {
    case AppTheme::Light:
        return lightPalette();
    case AppTheme::Dark:
        return darkPalette();
    case AppTheme::System:
        break;
    }
    if (m_scheme == Scheme::Dark)
        return darkPalette();
    if (m_scheme == Scheme::Light)
        return lightPalette();
    return m_platformPalette;
}

void DesktopTheme::applyPalette()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    app->setPalette(chosenPalette());
    // A widget with a style sheet holds the palette it was polished with (its "palette(...)"
    // colours and its unstyled text colour): polished again, it takes the new one.
    // Polishing may make or remove helper widgets, so the list is taken first and guarded.
    QList<QPointer<QWidget>> styled;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (!widget->styleSheet().isEmpty())
            styled.append(widget);
    }
    for (const QPointer<QWidget>& widget : std::as_const(styled)) {
        if (widget)
            widget->setStyleSheet(widget->styleSheet());
    }
}

} // namespace zelvio::ui
