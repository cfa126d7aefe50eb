/*
 * Builds the settings page for updates, reset and licences, and wires its buttons to functions
 * handed in by the host. The page does no updating itself: it calls the optional SettingsUpdater,
 * whose functions may each be empty. A reset runs only after the user confirms it in a dialog, and
 * onResetCompleted then tells the host. Both dialogs open without blocking, so their results
 * arrive through signals and a member remembers the one that is open.
 */
#include "ui/settings/advanced_settings_view.h"

#include "l10n/l10n.h"
#include "ui/settings/licenses_view.h"
#include "ui/settings/settings_form.h"
#include "ui_base/theme.h"

#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace zelvio {

namespace {

// Keys are read as Latin-1, so they should stay plain ASCII.
QString text(const char* key)
{
    return L10n::lookup(QString::fromLatin1(key));
}

} // namespace

// Without an updater the automatic check box is not created and m_autoUpdate is not set here,
// while the update button is still there.
AdvancedSettingsView::AdvancedSettingsView(SettingsResetTargets resetTargets, QString version, QString build,
                                           std::optional<SettingsUpdater> updater, QWidget* parent)
    : QWidget(parent)
    , m_resetTargets(std::move(resetTargets))
    , m_updater(std::move(updater))
{
    using namespace settings_form;
    QVBoxLayout* layout = pageLayout(this);

    QGroupBox* updates = addSection(layout, text("update_section_title"), {}, QStringLiteral("updatesSection"),
                                     QStringLiteral("arrow.triangle.2.circlepath"));
    auto* versionRow = new QHBoxLayout;
    auto* versionLines = new QVBoxLayout;
    versionLines->setSpacing(2);
    // The number is filled in after the lookup, so a translation must keep the %1. An empty
    // version shows as "?", and so does an empty build.
    m_versionLabel = plainLabel(L10n::lookup(QStringLiteral("Zelvio %1")).arg(version.isEmpty() ? QStringLiteral("?") : version));
    m_versionLabel->setObjectName(QStringLiteral("versionLabel"));
    m_buildLabel = captionLabel(L10n::lookup(QStringLiteral("Build %1")).arg(build.isEmpty() ? QStringLiteral("?") : build));
    m_buildLabel->setObjectName(QStringLiteral("buildLabel"));
    versionLines->addWidget(m_versionLabel);
    versionLines->addWidget(m_buildLabel);
    // The stretch factor of 1 gives the spare width to the labels and so keeps the button at the
    // far end of the row.
    versionRow->addLayout(versionLines, 1);
    m_updateButton = new QPushButton(text("update_check_button"));
    m_updateButton->setObjectName(QStringLiteral("updateButton"));
    versionRow->addWidget(m_updateButton);
    rows(updates)->addLayout(versionRow);
    if (m_updater) {
        m_autoUpdate = new QCheckBox(text("auto_update_check"));
        m_autoUpdate->setObjectName(QStringLiteral("autoUpdateToggle"));
        // The stored setting is applied before toggled is connected; the other way round, just
        // opening the page would write the value back through setAutomaticallyChecks.
        if (m_updater->automaticallyChecks)
            m_autoUpdate->setChecked(m_updater->automaticallyChecks());
        rows(updates)->addWidget(m_autoUpdate);
        connect(m_autoUpdate, &QCheckBox::toggled, this, [this](bool on) {
            if (m_updater && m_updater->setAutomaticallyChecks)
                m_updater->setAutomaticallyChecks(on);
        });
    }

    QGroupBox* general = addSection(layout, text("general"), text("reset_to_defaults_description"),
                                    QStringLiteral("generalSection"), QStringLiteral("gear"));
    m_resetButton = new QPushButton(text("reset_to_defaults"));
    m_resetButton->setObjectName(QStringLiteral("resetButton"));
    // Called here for the first colour; changeEvent() calls it again when the palette changes.
    applyResetColor();
    rows(general)->addWidget(m_resetButton);

    QGroupBox* licences = addSection(layout, {}, {}, QStringLiteral("licensesSection"));
    m_licensesButton = new QPushButton(text("settings_licenses"));
    m_licensesButton->setObjectName(QStringLiteral("licensesButton"));
    m_licensesButton->setFlat(true);
    rows(licences)->addWidget(m_licensesButton);
    // Takes up the spare height below, so the sections stay together at the top.
    layout->addStretch();

    // Both the updater and its function are tested at the click, so without either one the click
    // does nothing.
    connect(m_updateButton, &QPushButton::clicked, this, [this] {
        if (m_updater && m_updater->checkForUpdates)
            m_updater->checkForUpdates();
    });
    connect(m_resetButton, &QPushButton::clicked, this, &AdvancedSettingsView::askToReset);
    connect(m_licensesButton, &QPushButton::clicked, this, &AdvancedSettingsView::showLicenses);
}

void AdvancedSettingsView::changeEvent(QEvent* event)
{
    // The base class handles the event first; the colour is then chosen from the new palette. A
    // style sheet colour is fixed text and would not follow the theme without this.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_resetButton)
        applyResetColor();
}

void AdvancedSettingsView::applyResetColor()
{
    // The destructive red of its title, deep on a light button face and light on a dark one,
    // so that it reads on either.
    const bool dark = ui_base::Theme::isDark(palette());
    m_resetButton->setStyleSheet(QStringLiteral("color: %1;").arg(dark ? QStringLiteral("#ff8a80") : QStringLiteral("#d70015")));
}

QMessageBox* AdvancedSettingsView::resetConfirmation() const
{
    return m_resetConfirmation;
}

QDialog* AdvancedSettingsView::licensesSheet() const
{
    return m_licensesSheet;
}

// Asks before anything is reset and returns while the box is still open. The reset itself happens
// in the buttonClicked handler.
void AdvancedSettingsView::askToReset()
{
    // One confirmation at a time: a second request while the box is open changes nothing.
    if (m_resetConfirmation)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, text("reset_confirm_title"), text("reset_confirm_message"),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("resetConfirmation"));
    // Keeps Qt from guessing whether the translated text is rich text, so any markup characters in
    // it show as they are.
    box->setTextFormat(Qt::PlainText);
    QPushButton* confirm = box->addButton(text("reset_confirm_button"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmReset"));
    QPushButton* cancel = box->addButton(text("cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelReset"));
    // Return pressed straight away cancels instead of resetting. Escape cancels too, as this is
    // the only button with the reject role.
    box->setDefaultButton(cancel);
    // The box is created with new for each question and deletes itself on closing.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // `confirm` is only compared, never dereferenced. Any other button ends here with the settings
    // unchanged.
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* button) {
        if (button != confirm)
            return;
        // The reset runs before the host is told, so onResetCompleted can read the settings as
        // they are afterwards. The callback is optional.
        runSettingsReset(m_resetTargets);
        if (onResetCompleted)
            onResetCompleted();
    });
    m_resetConfirmation = box;
    // Window-modal and not blocking: the event loop keeps running while the user decides.
    box->open();
}

void AdvancedSettingsView::showLicenses()
{
    // A second click brings the open sheet to the front instead of stacking another one on top.
    if (m_licensesSheet) {
        m_licensesSheet->raise();
        return;
    }
    auto* sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("licensesSheet"));
    sheet->setWindowTitle(text("settings_licenses"));
    sheet->setFixedSize(450, 400);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(sheet);
    // No margins, so that the licences view fills the 450 by 400 sheet to its edges.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new LicensesView(sheet));
    m_licensesSheet = sheet;
    // Like the confirmation, the sheet is window-modal: open() returns at once, so the sheet must
    // live on the heap and not in this function's scope.
    sheet->open();
}

} // namespace zelvio
