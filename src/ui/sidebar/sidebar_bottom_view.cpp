/*
 * Builds the footer column, with the indicator slot on top and the settings button below it. The
 * unlinked button lives as long as the footer and is just hidden while a supplied indicator takes
 * slot 0, so taking the indicator away needs no rebuilding. The callbacks are read at the moment
 * of a click, so the owner can set them after construction, and an unset one makes the click do
 * nothing.
 */
#include "ui/sidebar/sidebar_bottom_view.h"

#include "l10n/l10n.h"
#include "ui/sidebar/sidebar_button.h"
#include "ui/sidebar/sidebar_style.h"

#include <QEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelvio::sidebar {

SidebarBottomView::SidebarBottomView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sidebarFooter"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(8, 8, 8, 8);
    m_layout->setSpacing(4);

    // This icon and the style sheet below use fixed colours, so changeEvent() leaves the button
    // alone.
    m_unlinkedButton = new QPushButton(symbol(QStringLiteral("iphone"), systemColor(QStringLiteral("blue"))),
                                       L10n::lookup(QStringLiteral("pair_device")), this);
    m_unlinkedButton->setObjectName(QStringLiteral("unlinkedIndicator"));
    m_unlinkedButton->setFlat(true);
    m_unlinkedButton->setStyleSheet(QStringLiteral("color: #007AFF; text-align: left;"));
    connect(m_unlinkedButton, &QPushButton::clicked, this, &SidebarBottomView::indicatorTapped);
    m_layout->addWidget(m_unlinkedButton);

    m_settingsButton = new SidebarButton(symbol(QStringLiteral("gearshape"), palette().color(QPalette::WindowText)),
                                         L10n::lookup(QStringLiteral("settings")), this);
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
    connect(m_settingsButton, &QPushButton::clicked, this, [this] {
        if (onSettingsTapped)
            onSettingsTapped();
    });
    m_layout->addWidget(m_settingsButton);
    setSettingsMode(false);
}

void SidebarBottomView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A palette event can arrive before the constructor has made the button, hence the null check.
    // The icon has its colour drawn in and the accent is a computed copy, so both are made again.
    if (event->type() == QEvent::PaletteChange && m_settingsButton) {
        m_settingsButton->setIcon(symbol(QStringLiteral("gearshape"), palette().color(QPalette::WindowText)));
        setSettingsMode(m_isSettingsMode);
    }
}

void SidebarBottomView::setDeviceIndicator(QWidget* indicator)
{
    // Deletion is deferred, so a swap started from the old indicator's own handler does not
    // destroy it while it still runs.
    if (m_indicator)
        m_indicator->deleteLater();
    m_indicator = indicator;
    m_unlinkedButton->setVisible(!indicator);
    if (indicator) {
        indicator->setParent(this);
        m_layout->insertWidget(0, indicator);
    }
}

QWidget* SidebarBottomView::deviceIndicator() const
{
    return m_indicator ? m_indicator.data() : m_unlinkedButton;
}

void SidebarBottomView::setSettingsMode(bool isSettingsMode)
{
    // Kept so that changeEvent() can compute the accent again without a change of mode.
    m_isSettingsMode = isSettingsMode;
    QColor accent = palette().color(QPalette::Highlight);
    accent.setAlphaF(0.2f);
    m_settingsButton->setLabelBackground(isSettingsMode ? accent : QColor(Qt::transparent));
}

void SidebarBottomView::indicatorTapped()
{
    // Only the paired-device list decides: a paired phone, connected or not, leads to its
    // settings page; the sheet is offered while none was ever paired.
    if (hasTrustedDevices && hasTrustedDevices()) {
        if (onShowDeviceSettings)
            onShowDeviceSettings();
        return;
    }
    if (onShowPairingSheet)
        onShowPairingSheet();
}

} // namespace zelvio::sidebar
