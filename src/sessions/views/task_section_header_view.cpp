/*
 * Draws the clickable heading of a task section, with an expand arrow, a title, a count and a
 * clear button. A left click flips the expanded state and reports it; showing or hiding the
 * section's tasks is left to the host. The clear button depends on two separate things: the count
 * decides whether it takes up room, and hovering decides whether it can be seen.
 */
#include "sessions/views/task_section_header_view.h"

#include "l10n/l10n.h"
#include "sessions/views/task_colors.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

namespace zelvio {

TaskSectionHeaderView::TaskSectionHeaderView(const QString& title, bool isExpanded, QWidget* parent)
    : QWidget(parent)
    , m_isExpanded(isExpanded)
{
    setAttribute(Qt::WA_Hover);
    QFont headerFont = font();
    headerFont.setWeight(QFont::Medium);
    setFont(headerFont);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(6);

    m_chevron = new QLabel(this);
    m_chevron->setTextFormat(Qt::PlainText);
    // One fixed width for both arrows keeps the title from shifting when the section opens or
    // closes.
    m_chevron->setFixedWidth(m_chevron->fontMetrics().horizontalAdvance(QStringLiteral("\u25BE")) + 2);
    setTextColor(m_chevron, secondaryTextColor(palette()));
    row->addWidget(m_chevron);

    m_title = new QLabel(title.toUpper(), this);
    m_title->setTextFormat(Qt::PlainText);
    setTextColor(m_title, secondaryTextColor(palette()));
    row->addWidget(m_title);

    m_countLabel = new QLabel(QStringLiteral("0"), this);
    m_countLabel->setTextFormat(Qt::PlainText);
    QFont countFont = font();
    if (countFont.pointSizeF() > 0)
        countFont.setPointSizeF(countFont.pointSizeF() - 1);
    m_countLabel->setFont(countFont);
    setTextColor(m_countLabel, secondaryTextColor(palette(), 0.6));
    row->addWidget(m_countLabel);

    m_clearButton = new QToolButton(this);
    m_clearButton->setAutoRaise(true);
    m_clearButton->setText(QStringLiteral("\U0001F5D1"));
    m_clearButton->setToolTip(L10n::tasksClearSection());
    m_clearButton->setAccessibleName(L10n::tasksClearSection());
    m_clearButton->setFocusPolicy(Qt::NoFocus);
    m_clearButton->setCursor(Qt::PointingHandCursor);
    setTextColor(m_clearButton, secondaryTextColor(palette(), 0.6));
    // Fading instead of hiding keeps the button's place in the row, so nothing moves as the
    // pointer comes and goes.
    m_clearOpacity = new QGraphicsOpacityEffect(m_clearButton);
    m_clearButton->setGraphicsEffect(m_clearOpacity);
    connect(m_clearButton, &QToolButton::clicked, this, [this] {
        if (onClear)
            onClear();
    });
    row->addWidget(m_clearButton);
    row->addStretch(1);

    setCursor(Qt::PointingHandCursor);
    updateChevron();
    // The clear button starts hidden and appears once the host sets a count above zero.
    setCount(0);
    updateClearButtonOpacity();
}

void TaskSectionHeaderView::setCount(int count)
{
    m_count = count;
    m_countLabel->setText(QString::number(count));
    m_clearButton->setVisible(count > 0);
}

// Reports changes made by code as well as by clicks. The early return stops a host that sets the
// same value from its callback from looping; the constructor's starting value is not reported.
void TaskSectionHeaderView::setExpanded(bool expanded)
{
    if (m_isExpanded == expanded)
        return;
    m_isExpanded = expanded;
    updateChevron();
    if (onExpandedChanged)
        onExpandedChanged(expanded);
}

void TaskSectionHeaderView::updateChevron()
{
    m_chevron->setText(m_isExpanded ? QStringLiteral("\u25BE") : QStringLiteral("\u25B8"));
}

void TaskSectionHeaderView::updateClearButtonOpacity()
{
    m_clearOpacity->setOpacity(m_isHovered ? 1.0 : 0.0);
}

void TaskSectionHeaderView::mousePressEvent(QMouseEvent* event)
{
    // Accepting the left press makes sure the release comes here too. Other buttons are passed on
    // to the parent.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void TaskSectionHeaderView::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the header calls the click off.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    setExpanded(!m_isExpanded);
}

void TaskSectionHeaderView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_isHovered = true;
    updateClearButtonOpacity();
}

void TaskSectionHeaderView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_isHovered = false;
    updateClearButtonOpacity();
}

} // namespace zelvio
