/*
 * Builds the general settings page from two parts: the shared appearance and behaviour sections,
 * and a system section of local options. Controls are filled from stored values before their
 * change signals are connected, so filling them does not count as a change. After that a user's
 * change goes straight from the control's signal to its store: QSettings for sleep prevention,
 * session restore and login start, storeAppTheme for the theme, CloudSettingsService for the voice
 * toggles. Changes reported by the cloud service come back through refresh, which redraws the two
 * voice toggles.
 */
#include "ui/settings/general_settings_view.h"

#include "core/log_categories.h"
#include "l10n/l10n.h"
#include "state/cloud_settings_service.h"
#include "ui/settings/desktop_theme.h"
#include "ui/settings/settings_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>

namespace zelvio {

namespace {

QString text(const char* key)
{
    return L10n::lookup(QString::fromLatin1(key));
}

} // namespace

// Parses the text that sleepPreventionChosen writes through toString. The two conversions must
// stay inverse, or a chosen mode would be read back as Never.
SleepPreventionMode storedSleepPreventionMode()
{
    return sleepPreventionModeFromString(QSettings().value(sleepPreventionModeKey).toString())
        .value_or(SleepPreventionMode::Never);
}

// Takes the selected state in the initialiser list and then calls updateStyle directly, since
// setSelected returns early when the value does not change and would leave a new button unstyled.
SharedThemeButton::SharedThemeButton(AppTheme theme, bool isSelected, std::function<void()> action, QWidget* parent)
    : QToolButton(parent)
    , m_theme(theme)
    , m_isSelected(isSelected)
{
    setObjectName(QStringLiteral("theme_") + toString(theme));
    setText(appThemeDisplayName(theme));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QToolButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
    updateStyle();
}

void SharedThemeButton::setSelected(bool selected)
{
    if (m_isSelected == selected)
        return;
    m_isSelected = selected;
    updateStyle();
}

void SharedThemeButton::changeEvent(QEvent* event)
{
    QToolButton::changeEvent(event);
    // The icon is a drawing in one fixed colour, so it does not follow a new palette by itself.
    // The style sheet is left alone here.
    if (event->type() == QEvent::PaletteChange)
        updateIcon();
}

void SharedThemeButton::updateIcon()
{
    const QColor foreground = m_isSelected ? QColor(Qt::white) : palette().color(QPalette::WindowText);
    setIcon(settings_form::symbolIcon(appThemeIcon(m_theme), foreground, 13));
    setIconSize(QSize(13, 13));
}

void SharedThemeButton::updateStyle()
{
    updateIcon();
    setStyleSheet(m_isSelected
            ? QStringLiteral("QToolButton { background: palette(highlight); color: white; border-radius: 6px; padding: 8px 14px; font-size: 13px; }")
            : QStringLiteral("QToolButton { background: transparent; border-radius: 6px; padding: 8px 14px; font-size: 13px; }"));
}

SharedGeneralSections::SharedGeneralSections(CloudSettingsService* cloudSettings, QWidget* parent)
    : QWidget(parent)
    , m_cloudSettings(cloudSettings)
{
    using namespace settings_form;
    QVBoxLayout* layout = pageLayout(this);

    QGroupBox* appearance = addSection(layout, text("appearance"), text("appearance_description"),
                                       QStringLiteral("appearanceSection"), QStringLiteral("paintbrush"));
    auto* themeRow = new QHBoxLayout;
    themeRow->addWidget(headlineLabel(text("appearance")));
    themeRow->addStretch();
    auto* selector = new QWidget;
    selector->setObjectName(QStringLiteral("themeSelector"));
    selector->setStyleSheet(QStringLiteral("#themeSelector { background: rgba(127,127,127,26); border-radius: 8px; }"));
    auto* selectorLayout = new QHBoxLayout(selector);
    selectorLayout->setContentsMargins(0, 0, 0, 0);
    selectorLayout->setSpacing(0);
    const AppTheme stored = storedAppTheme();
    for (const AppTheme theme : allAppThemes) {
        auto* button = new SharedThemeButton(theme, theme == stored, [this, theme] { chooseTheme(theme); }, selector);
        selectorLayout->addWidget(button);
        m_themeButtons.append(button);
    }
    themeRow->addWidget(selector);
    // The row's widgets get the section as their parent at this point: a layout that is not yet
    // attached to a widget cannot adopt them earlier.
    rows(appearance)->addLayout(themeRow);

    QGroupBox* behavior = addSection(layout, text("behavior"), text("voice_handoff_description"),
                                     QStringLiteral("behaviorSection"), QStringLiteral("gearshape"));
    m_autoActivate = new QCheckBox(text("auto_activate_voice"));
    m_autoActivate->setObjectName(QStringLiteral("autoActivateVoice"));
    m_handoff = new QCheckBox(text("voice_handoff"));
    m_handoff->setObjectName(QStringLiteral("voiceHandoff"));
    rows(behavior)->addWidget(m_autoActivate);
    rows(behavior)->addWidget(m_handoff);
    // Must come after both check boxes exist, as refresh uses them, and before the connections
    // below. Without a service the boxes stay unchecked.
    refresh();

    connect(m_autoActivate, &QCheckBox::toggled, this, [this](bool on) {
        // m_cloudSettings is a QPointer and turns null if the service is destroyed before this
        // widget, so each slot tests it at the time of the change.
        if (!m_cloudSettings)
            return;
        m_cloudSettings->setAutoActivateVoice(on);
        qCDebug(lcUI, "autoActivateVoice changed: %d", on ? 1 : 0);
    });
    connect(m_handoff, &QCheckBox::toggled, this, [this](bool on) {
        if (m_cloudSettings)
            m_cloudSettings->setVoiceHandoff(on);
    });
    // These signals may also follow a write made by the toggles above; refresh blocks the toggles
    // while it redraws them, so there is no loop back into the setters.
    if (cloudSettings) {
        connect(cloudSettings, &CloudSettingsService::autoActivateVoiceChanged, this, &SharedGeneralSections::refresh);
        connect(cloudSettings, &CloudSettingsService::voiceHandoffChanged, this, &SharedGeneralSections::refresh);
        connect(cloudSettings, &CloudSettingsService::externalChangeCounterChanged, this, &SharedGeneralSections::refresh);
    }
}

// Stores the theme, applies it to the running desktop theme, then walks the buttons so that the
// one matching the choice is selected and the former one is cleared.
void SharedGeneralSections::chooseTheme(AppTheme theme)
{
    storeAppTheme(theme);
    ui::DesktopTheme::instance().setAppTheme(theme);
    for (SharedThemeButton* button : std::as_const(m_themeButtons))
        button->setSelected(button->theme() == theme);
}

void SharedGeneralSections::refresh()
{
    if (!m_cloudSettings)
        return;
    // Redrawing from the store must not count as a user's change.
    const QSignalBlocker blockAuto(m_autoActivate);
    const QSignalBlocker blockHandoff(m_handoff);
    m_autoActivate->setChecked(m_cloudSettings->autoActivateVoice());
    m_handoff->setChecked(m_cloudSettings->voiceHandoff());
}

// An empty applySleepPrevention is allowed: a chosen mode is then stored and described, but not
// applied.
GeneralSettingsView::GeneralSettingsView(CloudSettingsService* cloudSettings,
                                         std::function<void(SleepPreventionMode)> applySleepPrevention,
                                         AutostartEntry autostart, QWidget* parent)
    : QWidget(parent)
    , m_applySleepPrevention(std::move(applySleepPrevention))
    , m_autostart(std::move(autostart))
{
    using namespace settings_form;
    QVBoxLayout* layout = pageLayout(this);
    m_sections = new SharedGeneralSections(cloudSettings);
    layout->addWidget(m_sections);

    QGroupBox* system = addSection(layout, text("system"), {}, QStringLiteral("systemSection"), QStringLiteral("desktopcomputer"));
    auto* sleepRow = new QHBoxLayout;
    sleepRow->addWidget(stackedLabel(text("sleep_prevention"), {}, &m_sleepDescription), 1);
    m_sleepPicker = new QComboBox;
    m_sleepPicker->setObjectName(QStringLiteral("sleepPreventionPicker"));
    m_sleepPicker->addItem(text("sleep_prevention_never"), toString(SleepPreventionMode::Never));
    m_sleepPicker->addItem(text("sleep_prevention_idle_only"), toString(SleepPreventionMode::IdleOnly));
    m_sleepPicker->addItem(text("sleep_prevention_always"), toString(SleepPreventionMode::Always));
    const SleepPreventionMode mode = storedSleepPreventionMode();
    // Rows are matched to modes by position, so the addItem calls above must follow the order of
    // allSleepPreventionModes(). sleepPreventionChosen relies on the same order to turn a row back
    // into a mode.
    m_sleepPicker->setCurrentIndex(allSleepPreventionModes().indexOf(mode));
    m_sleepDescription->setText(sleepPreventionDescriptionText(mode));
    sleepRow->addWidget(m_sleepPicker);
    rows(system)->addLayout(sleepRow);

    QSettings settings;
    // The key serves as both object name and settings key, and a key that was never stored reads
    // as unchecked. The lambda captures by reference, which holds because it is called only inside
    // this constructor.
    auto addToggle = [&](const char* title, const char* description, const char* key) {
        auto* row = new QHBoxLayout;
        row->addWidget(stackedLabel(text(title), text(description)), 1);
        auto* toggle = new QCheckBox;
        toggle->setObjectName(QString::fromLatin1(key));
        toggle->setChecked(settings.value(key, false).toBool());
        row->addWidget(toggle);
        rows(system)->addLayout(row);
        return toggle;
    };
    m_restoreSessions = addToggle("restore_sessions", "restore_sessions_description", restoreSessionsKey);
    m_startAtLogin = addToggle("start_at_login", "start_at_login_description", startAtLoginKey);
    layout->addStretch();

    // Connected last: setCurrentIndex and setChecked above could otherwise run these slots while
    // the page is built, applying the sleep mode and changing the login entry again.
    connect(m_sleepPicker, &QComboBox::currentIndexChanged, this, &GeneralSettingsView::sleepPreventionChosen);
    connect(m_restoreSessions, &QCheckBox::toggled, this, [](bool on) { QSettings().setValue(restoreSessionsKey, on); });
    connect(m_startAtLogin, &QCheckBox::toggled, this, &GeneralSettingsView::startAtLoginChanged);
}

QString GeneralSettingsView::sleepPreventionDescriptionText(SleepPreventionMode mode)
{
    switch (mode) {
    case SleepPreventionMode::Never:
        return text("sleep_prevention_never_description");
    case SleepPreventionMode::IdleOnly:
        return text("sleep_prevention_idle_only_description");
    case SleepPreventionMode::Always:
        return text("sleep_prevention_always_description");
    }
    return {};
}

void GeneralSettingsView::sleepPreventionChosen(int index)
{
    const auto modes = allSleepPreventionModes();
    // A combo box reports -1 when it has no current item; that, or an index past the list, leaves
    // the store and the description as they were.
    if (index < 0 || index >= modes.size())
        return;
    const SleepPreventionMode mode = modes.at(index);
    QSettings().setValue(sleepPreventionModeKey, toString(mode));
    m_sleepDescription->setText(sleepPreventionDescriptionText(mode));
    if (m_applySleepPrevention)
        m_applySleepPrevention(mode);
}

// Stores the wish first, then changes the login entry, and takes both the key and the check box
// back if that fails. For example, ticking the box calls this with true; on an error the key goes
// from true to false and the box is unticked again.
void GeneralSettingsView::startAtLoginChanged(bool on)
{
    QSettings().setValue(startAtLoginKey, on);
    const auto done = m_autostart.setEnabled(on);
    if (done)
        return;
    qCWarning(lcUI).noquote() << "Start at login could not be changed:" << done.error();
    // The toggle returns to where it was without another attempt.
    QSettings().setValue(startAtLoginKey, !on);
    const QSignalBlocker block(m_startAtLogin);
    m_startAtLogin->setChecked(!on);
}

} // namespace zelvio
