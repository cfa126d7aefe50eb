#include "ui/sidebar/settings_category_row.h"

#include "ui/style/symbols.h"
#include "ui/style/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace zelvio {

SettingsCategoryRow::SettingsCategoryRow(SettingsCategory category, bool isSelected, QWidget* parent)
    : QWidget(parent), m_category(category), m_isSelected(isSelected)
{
    setObjectName(QStringLiteral("settingsCategoryRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setPixmap(ui::Symbols::pixmap(settingsCategoryIcon(category), ui::Theme::accent(palette()), 14));
    row->addWidget(icon);
    m_title = new QLabel(settingsCategoryTitle(category), this);
    m_title->setTextFormat(Qt::PlainText);
    row->addWidget(m_title, 1);
}

void SettingsCategoryRow::setSelected(bool selected)
{
    m_isSelected = selected;
    update();
}

QString SettingsCategoryRow::title() const
{
    return m_title->text();
}

QString SettingsCategoryRow::symbol() const
{
    return settingsCategoryIcon(m_category);
}

void SettingsCategoryRow::enterEvent(QEnterEvent* event)
{
    m_isHovered = true;
    update();
    QWidget::enterEvent(event);
}

void SettingsCategoryRow::leaveEvent(QEvent* event)
{
    m_isHovered = false;
    update();
    QWidget::leaveEvent(event);
}

void SettingsCategoryRow::paintEvent(QPaintEvent*)
{
    if (!showsHoverFill())
        return;
    // Drawn within the row: a child cannot paint beyond its own rectangle, so the list that
    // holds the rows leaves the 6 and 3 points of margin around each one.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, ui::Theme::withOpacity(ui::Theme::primary(palette()), 0.06));
}

} // namespace zelvio
