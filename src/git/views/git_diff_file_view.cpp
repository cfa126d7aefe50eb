/*
 * Draws a changed file of a git diff as a foldable block with a before and an after column. Each
 * column flattens the hunks into rows of equal height once, in its constructor, and painting finds
 * the rows to draw by dividing y positions. The rows point into the column's own copy of the file,
 * so that copy must stay unchanged while the widget lives. The block builds its header and both
 * columns up front; folding only hides or shows the columns.
 */
#include "git/views/git_diff_file_view.h"

#include "git/views/git_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvio {

using namespace gitviews;

namespace {

constexpr int rowHeight = 18;
constexpr int gutterWidth = 48;

// The header is one big button: a click anywhere on it folds the block.
class HeaderRow : public QWidget {
public:
    std::function<void()> onClick;
    using QWidget::QWidget;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Qt sends the release to the widget that got the press even when the pointer has left it,
        // so the rect check lets a user cancel a click by dragging away.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
            onClick();
    }
};

} // namespace

GitDiffColumnView::GitDiffColumnView(const DiffFile& file, DiffSide side, QWidget* parent)
    : QWidget(parent)
    , m_file(file)
    , m_side(side)
{
    // Walks m_file, not the file argument, because the rows keep pointers to its hunks and lines.
    // A hunk with one context line, one deletion and two additions gives 3 rows on the left and 4
    // on the right, its header row included.
    for (const DiffHunk& hunk : m_file.hunks) {
        m_rows.append(Row { &hunk, nullptr });
        for (const DiffLine& line : hunk.lines) {
            const bool skipped = (side == DiffSide::left && line.type == DiffLine::LineType::addition)
                || (side == DiffSide::right && line.type == DiffLine::LineType::deletion);
            if (!skipped)
                m_rows.append(Row { nullptr, &line });
        }
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Comes after the loop because sizeHint counts m_rows.
    setFixedHeight(sizeHint().height());
}

QString GitDiffColumnView::lineNumberText(const DiffLine& line, DiffSide side)
{
    // A context line has a number on each side: old 10 and new 12 show as 10 on the left and 12 on
    // the right.
    if (side == DiffSide::left) {
        if (line.type == DiffLine::LineType::addition || !line.oldLineNumber)
            return {};
        return QString::number(*line.oldLineNumber);
    }
    if (line.type == DiffLine::LineType::deletion || !line.newLineNumber)
        return {};
    return QString::number(*line.newLineNumber);
}

QColor GitDiffColumnView::rowBackground(DiffLine::LineType type, DiffSide side)
{
    switch (type) {
    case DiffLine::LineType::context:
        return Qt::transparent;
    case DiffLine::LineType::deletion:
        // The grey for the opposite side is for direct callers; paintEvent does not reach it, as
        // the constructor leaves those lines out.
        return side == DiffSide::left ? withAlpha(red, 0.15) : withAlpha(Qt::gray, 0.05);
    case DiffLine::LineType::addition:
        return side == DiffSide::right ? withAlpha(green, 0.15) : withAlpha(Qt::gray, 0.05);
    case DiffLine::LineType::empty:
        break;
    }
    return withAlpha(Qt::gray, 0.05);
}

QSize GitDiffColumnView::sizeHint() const
{
    // The extra rowHeight is the title strip: 4 rows need 18 + 4 * 18 = 90 pixels.
    return QSize(200, rowHeight + int(m_rows.size()) * rowHeight);
}

void GitDiffColumnView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect dirty = event->rect();
    const int width = this->width();

    const QRect title(0, 0, width, rowHeight);
    painter.fillRect(title, withAlpha(m_side == DiffSide::left ? red : green, 0.6));
    painter.setPen(Qt::white);
    painter.setFont(scaled(0.8, QFont::DemiBold));
    painter.drawText(title, Qt::AlignCenter, text(m_side == DiffSide::left ? QStringLiteral("BEFORE") : QStringLiteral("AFTER")));

    const QFont header = monospaced(8);
    const QFont code = monospaced(9);
    // Row i starts at 18 + i * 18. For a dirty area from y 40 to 75, first is 40 / 18 - 1 = 1 and
    // last, an exclusive end, is 75 / 18 + 1 = 5, which may draw one row more than needed. An area
    // that starts in the title would give -1 without the max.
    const int first = std::max(0, dirty.top() / rowHeight - 1);
    const int last = std::min(int(m_rows.size()), dirty.bottom() / rowHeight + 1);
    for (int i = first; i < last; ++i) {
        const QRect row(0, rowHeight + i * rowHeight, width, rowHeight);
        // Each row has exactly one of hunk and line set, so past the continue the line pointer can
        // be dereferenced.
        if (m_rows[i].hunk) {
            painter.fillRect(row, withAlpha(blue, 0.1));
            painter.setFont(header);
            painter.setPen(secondaryColor());
            painter.drawText(row.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, m_rows[i].hunk->header);
            continue;
        }
        const DiffLine& line = *m_rows[i].line;
        painter.fillRect(row, rowBackground(line.type, m_side));
        const QRect gutter(0, row.top(), gutterWidth, rowHeight);
        painter.fillRect(gutter, withAlpha(Qt::gray, 0.08));
        painter.setFont(code);
        painter.setPen(secondaryColor());
        painter.drawText(gutter.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignRight, lineNumberText(line, m_side));
        painter.setPen(palette().color(QPalette::Text));
        // Tabs and control characters from the file are drawn, never interpreted.
        painter.drawText(row.adjusted(gutterWidth + 8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         line.content);
    }
}

GitDiffFileView::GitDiffFileView(DiffFile file, QWidget* parent)
    : QWidget(parent)
    , m_file(std::move(file))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new HeaderRow(this);
    header->setObjectName(QStringLiteral("fileHeader"));
    header->setAutoFillBackground(true);
    QPalette background = header->palette();
    background.setColor(QPalette::Window, withAlpha(Qt::gray, 0.1));
    header->setPalette(background);
    header->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    m_chevron = new QToolButton(header);
    m_chevron->setAutoRaise(true);
    m_chevron->setFixedWidth(16);
    auto* status = new QLabel(header);
    status->setPixmap(symbol(statusSymbol(m_file.status), statusColor(m_file.status), 14).pixmap(14, 14));
    auto* path = new QLabel(header);
    path->setObjectName(QStringLiteral("displayPath"));
    path->setFont(scaled(1.0, QFont::Medium));
    setPlainText(path, m_file.displayPath());
    row->addWidget(m_chevron);
    row->addWidget(status);
    row->addWidget(path, 1);
    // A count of zero gets no label: three additions and no deletions show only +3.
    const DiffFile::Stats stats = m_file.stats();
    if (stats.additions > 0) {
        auto* added = new QLabel(header);
        added->setObjectName(QStringLiteral("additions"));
        added->setFont(monospaced(9));
        setPlainText(added, QStringLiteral("+%1").arg(stats.additions), green);
        row->addWidget(added);
    }
    if (stats.deletions > 0) {
        auto* removed = new QLabel(header);
        removed->setObjectName(QStringLiteral("deletions"));
        removed->setFont(monospaced(9));
        setPlainText(removed, QStringLiteral("-%1").arg(stats.deletions), red);
        row->addWidget(removed);
    }
    layout->addWidget(header);

    m_columns = new QWidget(this);
    m_columns->setObjectName(QStringLiteral("columns"));
    auto* columns = new QHBoxLayout(m_columns);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    columns->setAlignment(Qt::AlignTop);
    auto* left = new GitDiffColumnView(m_file, GitDiffColumnView::DiffSide::left, m_columns);
    left->setObjectName(QStringLiteral("beforeColumn"));
    auto* divider = new QFrame(m_columns);
    divider->setFixedWidth(1);
    divider->setAutoFillBackground(true);
    QPalette dividerColor = divider->palette();
    dividerColor.setColor(QPalette::Window, withAlpha(Qt::gray, 0.3));
    divider->setPalette(dividerColor);
    auto* right = new GitDiffColumnView(m_file, GitDiffColumnView::DiffSide::right, m_columns);
    right->setObjectName(QStringLiteral("afterColumn"));
    // The sides can differ in row count and each has a fixed height, so AlignTop keeps the shorter
    // one from being centred.
    columns->addWidget(left, 1, Qt::AlignTop);
    columns->addWidget(divider);
    columns->addWidget(right, 1, Qt::AlignTop);
    layout->addWidget(m_columns);

    header->onClick = [this] { setExpanded(!m_expanded); };
    // The tool button takes its own clicks, so they do not reach the header's handler and need
    // this connection.
    connect(m_chevron, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    // Runs last since it uses m_chevron and m_columns, and gives the chevron its first icon.
    setExpanded(true);
}

void GitDiffFileView::setExpanded(bool expanded)
{
    m_expanded = expanded;
    m_chevron->setIcon(symbol(expanded ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right"),
                              secondaryColor(), 12));
    m_columns->setVisible(expanded);
}

} // namespace zelvio
