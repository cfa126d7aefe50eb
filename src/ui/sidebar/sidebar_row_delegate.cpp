/*
 * Paints one row in a single pass from the model's roles and the view's option, and sizes rows to
 * match. Empty and settings rows finish early; project and session rows share the rest. There the
 * icon takes space from the left and the chevron and status dot take it from the right, and the
 * name and subtitle are elided into what remains. The row heights in sizeHint() depend on the
 * insets and line gaps used in paint(), so the two have to be changed together.
 */
#include "ui/sidebar/sidebar_row_delegate.h"

#include "ui/sidebar/project_icon_drawing.h"
#include "ui/sidebar/sidebar_list_model.h"
#include "ui/sidebar/sidebar_style.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace zelvio::sidebar {

namespace {

QFont captionFont(const QFont& base, qreal factor)
{
    QFont font = base;
    // A font sized in pixels reports a point size of -1, so 10 stands in for it. A 10 point base
    // with factor 0.8 gives 8 points.
    font.setPointSizeF((base.pointSizeF() > 0 ? base.pointSizeF() : 10.0) * factor);
    return font;
}

void paintBackground(QPainter& painter, const QStyleOptionViewItem& option, bool selected, bool showsHover = true)
{
    const bool hovered = showsHover && (option.state & QStyle::State_MouseOver);
    if (!selected && !hovered)
        return;
    // Selection wins over hover: a selected row under the pointer gets the one highlight fill, not
    // both layered.
    QColor fill = selected ? option.palette.color(QPalette::Highlight) : option.palette.color(QPalette::Text);
    fill.setAlphaF(selected ? 0.18 : 0.06);
    QPainterPath path;
    path.addRoundedRect(QRectF(option.rect).adjusted(2, 1, -2, -1), 8, 8);
    painter.fillPath(path, fill);
}

// The keyboard's current row, while the list has the focus.
void paintFocusRing(QPainter& painter, const QStyleOptionViewItem& option)
{
    if (!(option.state & QStyle::State_HasFocus))
        return;
    painter.save();
    painter.setPen(QPen(option.palette.color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    // The 2 wide pen is centred on this path and covers insets 2 to 4 at the sides, so its outer
    // edge meets the edge of the background fill.
    painter.drawRoundedRect(QRectF(option.rect).adjusted(3, 2, -3, -2), 7, 7);
    painter.restore();
}

void paintDot(QPainter& painter, const QPoint& center, const QColor& color)
{
    // The pen and brush stay changed after this call. The caller has to set a pen again before it
    // draws text, or the text would not show.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(center.x() - 4, center.y() - 4, 8, 8));
}

} // namespace

void SidebarRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The view shares one painter among its rows, so each way out of this method needs its
    // matching restore().
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const auto kind = SidebarRow::Kind(index.data(SidebarListModel::KindRole).toInt());
    const QPalette& palette = option.palette;
    QColor secondary = palette.color(QPalette::Text);
    secondary.setAlphaF(0.6);
    const QRect inner = option.rect.adjusted(10, 6, -10, -6);
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString subtitle = index.data(SidebarListModel::SubtitleRole).toString();

    if (kind == SidebarRow::Kind::Empty) {
        QFont font = option.font;
        font.setItalic(true);
        painter->setFont(font);
        painter->setPen(secondary);
        painter->drawText(inner, Qt::AlignVCenter | Qt::AlignLeft, name);
        painter->restore();
        return;
    }

    if (kind == SidebarRow::Kind::Settings) {
        // The row's own view (SettingsCategoryRow) draws its label and hover fill over the
        // cell; the list marks the selected row.
        paintBackground(*painter, option, index.data(SidebarListModel::SelectedRole).toBool(), false);
        paintFocusRing(*painter, option);
        painter->restore();
        return;
    }
    // A session counts as selected when the model says so, whatever the view's own selection is; a
    // project follows the view's selection state.
    const bool selected = kind == SidebarRow::Kind::Session ? index.data(SidebarListModel::SelectedRole).toBool()
                                                            : bool(option.state & QStyle::State_Selected);
    paintBackground(*painter, option, selected);
    paintFocusRing(*painter, option);

    // These two edges close in on the text as parts are placed. In a cell 220 wide starting at 0
    // they begin at 10 and 209. A project's icon moves left to 43, its chevron moves right to 191
    // and its running dot to 177, which leaves 134 for the text. The order of the blocks therefore
    // decides which mark sits outermost.
    int left = inner.left();
    int right = inner.right();
    const bool running = index.data(SidebarListModel::RunningRole).toBool();

    if (kind == SidebarRow::Kind::Project) {
        const QRect iconRect(left, inner.center().y() - 12, 24, 24);
        const QImage image = index.data(SidebarListModel::IconImageRole).value<QImage>();
        const QColor color = index.data(SidebarListModel::ColorRole).value<QColor>();
        paintProjectIcon(*painter, iconRect, index.data(SidebarListModel::IconNameRole).toString(), color, image);
        left = iconRect.right() + 10;
    }
    if (index.data(SidebarListModel::ChevronRole).toBool()) {
        QColor tertiary = palette.color(QPalette::Text);
        tertiary.setAlphaF(0.35);
        symbol(QStringLiteral("chevron.right"), tertiary, 12).paint(painter, QRect(right - 12, inner.center().y() - 6, 12, 12));
        right -= 18;
    }
    if (kind == SidebarRow::Kind::Project && running) {
        paintDot(*painter, QPoint(right - 4, inner.center().y()), systemColor(QStringLiteral("green")));
        right -= 14;
    }
    if (kind == SidebarRow::Kind::Session) {
        QColor dot = index.data(SidebarListModel::ColorRole).value<QColor>();
        // A session that is not running shows half transparent gray, whatever status colour its
        // row still carries.
        if (!running) {
            dot = systemColor(QStringLiteral("gray"));
            dot.setAlphaF(0.5);
        }
        paintDot(*painter, QPoint(right - 4, inner.center().y()), dot);
        right -= 16;
    }

    // In a very narrow sidebar the edges can cross; the width then stops at zero instead of going
    // negative.
    const QRect textRect(left, inner.top(), std::max(0, right - left), inner.height());
    QFont nameFont = option.font;
    if (kind == SidebarRow::Kind::Project)
        nameFont.setWeight(QFont::Medium);
    if (kind == SidebarRow::Kind::Session && running)
        nameFont.setWeight(QFont::DemiBold);
    const QFontMetrics nameMetrics(nameFont);
    painter->setPen(palette.color(QPalette::Text));
    painter->setFont(nameFont);
    if (subtitle.isEmpty()) {
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                          nameMetrics.elidedText(name, Qt::ElideRight, textRect.width()));
    } else {
        const QFont subFont = captionFont(option.font, kind == SidebarRow::Kind::Session ? 0.8 : 0.85);
        const QFontMetrics subMetrics(subFont);
        // The name and subtitle are centred as one block with a gap of 2. With heights 18 and 14
        // the block is 34 high, so around a centre of 30 the name starts at 13 and the subtitle at
        // 33.
        const int total = nameMetrics.height() + 2 + subMetrics.height();
        const int top = textRect.center().y() - total / 2;
        painter->drawText(QRect(textRect.left(), top, textRect.width(), nameMetrics.height()),
                          Qt::AlignLeft | Qt::TextSingleLine, nameMetrics.elidedText(name, Qt::ElideRight, textRect.width()));
        painter->setFont(subFont);
        painter->setPen(secondary);
        // A session's subtitle is a folder path, where the middle is the part best lost: the start
        // and the last folder stay readable. A project's count text is cut at its end.
        const auto mode = kind == SidebarRow::Kind::Session ? Qt::ElideMiddle : Qt::ElideRight;
        painter->drawText(QRect(textRect.left(), top + nameMetrics.height() + 2, textRect.width(), subMetrics.height()),
                          Qt::AlignLeft | Qt::TextSingleLine, subMetrics.elidedText(subtitle, mode, textRect.width()));
    }
    painter->restore();
}

QSize SidebarRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto kind = SidebarRow::Kind(index.data(SidebarListModel::KindRole).toInt());
    const int line = QFontMetrics(option.font).height();
    switch (kind) {
    case SidebarRow::Kind::Project:
        // The least height of 36 is the 24 high icon plus the inset of 6 above and below. With a
        // line height of 18 the text decides instead: 50 for a project, 54 for a session and 34
        // for the remaining kinds.
        return { 200, std::max(36, line * 2 + 14) };
    case SidebarRow::Kind::Session:
        return { 200, line * 2 + 18 };
    default:
        return { 200, std::max(line, 16) + 16 };
    }
}

} // namespace zelvio::sidebar
