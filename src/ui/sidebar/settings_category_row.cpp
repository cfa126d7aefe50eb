/*
 * Draws the settings rows as real widgets laid over a list's cells. Pointer events on the inner
 * label set the hover flag, and that flag together with the selected flag decides whether painting
 * adds a fill. The category and selection come from the list model's roles, so
 * showSettingsCategoryRows has to run again after the model's rows change.
 */
#include "ui/sidebar/settings_category_row.h"

#include "ui/sidebar/sidebar_list_model.h"
#include "ui/sidebar/sidebar_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>

namespace zelvio::sidebar {

namespace {

constexpr int symbolSize = 16;
// Room around the label for the fill: at least its 6 and 3 points of overhang.
constexpr int rowMarginX = 10;
constexpr int rowMarginY = 4;

} // namespace

SettingsCategoryRow::SettingsCategoryRow(SettingsCategory category, bool isSelected, QWidget* parent)
    : QWidget(parent)
    , m_category(category)
    , m_isSelected(isSelected)
{
    setObjectName(QStringLiteral("settingsCategoryRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(rowMarginX, rowMarginY, rowMarginX, rowMarginY);
    row->setSpacing(0);

    m_label = new QWidget(this);
    m_label->setObjectName(QStringLiteral("settingsCategoryLabel"));
    auto* label = new QHBoxLayout(m_label);
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(8);
    m_symbol = new QLabel(m_label);
    m_symbol->setFixedSize(symbolSize, symbolSize);
    label->addWidget(m_symbol);
    m_title = new QLabel(settingsCategoryTitle(category), m_label);
    m_title->setTextFormat(Qt::PlainText);
    label->addWidget(m_title);
    // Maximum stops the label from growing past its natural width, so the hover area ends where
    // the title does.
    m_label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // Enter and Leave are delivered to the label, not to this row, so the row has to watch for
    // them through a filter.
    m_label->installEventFilter(this);

    row->addWidget(m_label, 0, Qt::AlignLeft | Qt::AlignVCenter);
    row->addStretch(1);
    // The first tint is made here, once m_symbol exists; changeEvent repeats it only when the
    // palette changes later.
    tintSymbol();
}

void SettingsCategoryRow::setSelected(bool selected)
{
    if (m_isSelected == selected)
        return;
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

QRect SettingsCategoryRow::labelRect() const
{
    return m_label->geometry();
}

QRect SettingsCategoryRow::fillRect() const
{
    // A label at (10, 4) sized 100 by 16 gives a fill at (4, 1) sized 112 by 22, still inside the
    // row's margins.
    return labelRect().adjusted(-6, -3, 6, 3);
}

void SettingsCategoryRow::setHovered(bool hovered)
{
    if (m_isHovered == hovered)
        return;
    m_isHovered = hovered;
    update();
}

bool SettingsCategoryRow::eventFilter(QObject* watched, QEvent* event)
{
    // Hover follows the label alone: the pointer over the fill's overhang is not on the row.
    if (watched == m_label) {
        // Hide counts as leaving, so a label hidden under the pointer does not come back still
        // marked as hovered.
        if (event->type() == QEvent::Enter)
            setHovered(true);
        else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide)
            setHovered(false);
    }
    // The events are only observed: the base filter lets them through, and the label still
    // receives them.
    return QWidget::eventFilter(watched, event);
}

void SettingsCategoryRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        tintSymbol();
}

void SettingsCategoryRow::tintSymbol()
{
    m_symbol->setPixmap(sidebar::symbol(symbol(), palette().color(QPalette::Highlight), symbolSize).pixmap(symbolSize, symbolSize));
}

void SettingsCategoryRow::paintEvent(QPaintEvent*)
{
    if (!showsHoverFill())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(fillRect()), 8, 8);
    QColor fill = palette().color(QPalette::WindowText);
    // A faint tint of the text colour darkens a light background and lightens a dark one, so one
    // value serves both themes.
    fill.setAlphaF(0.06f);
    painter.fillPath(path, fill);
}

void showSettingsCategoryRows(QListView* list)
{
    QAbstractItemModel* model = list->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (SidebarRow::Kind(index.data(SidebarListModel::KindRole).toInt()) != SidebarRow::Kind::Settings)
            continue;
        const bool selected = index.data(SidebarListModel::SelectedRole).toBool();
        const auto category = SettingsCategory(index.data(SidebarListModel::CategoryRole).toInt());
        // An existing widget is reused only while its row still stands for the same category.
        // Otherwise setIndexWidget below puts a new one in its place, and the view owns it and
        // deletes the one it replaces.
        auto* shown = qobject_cast<SettingsCategoryRow*>(list->indexWidget(index));
        if (shown && shown->category() == category) {
            shown->setSelected(selected);
            continue;
        }
        // The view sits over its list cell; clicks pass through it to the list, which selects.
        list->setIndexWidget(index, new SettingsCategoryRow(category, selected));
    }
}

} // namespace zelvio::sidebar
