/*
 * Shows the staged, changed and untracked files of a repository as one flat list with two
 * collapsible headers. The model flattens its change lists into entries, each a kind and an index
 * into the list of that kind, and rebuilds them inside a model reset whenever the changes or a
 * section's state alter. The delegate asks the model what a row is and which actions it offers,
 * then draws it and answers the mouse. Painting, clicks and tooltips share buttonRects, whose
 * order matches the model's actions, so a button does what it shows. Actions themselves are passed
 * out through onAction.
 */
#include "git/views/changes_list.h"

#include "git/views/git_style.h"
#include "l10n/l10n.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace zelvio {

using namespace gitviews;

namespace {

// Side of the square click area; the icon drawn in it is smaller. sizeHint keeps rows at least 4
// pixels taller than this.
constexpr int buttonSize = 22;

bool isHeader(ChangesListModel::EntryKind kind)
{
    return kind == ChangesListModel::EntryKind::stagedHeader || kind == ChangesListModel::EntryKind::changesHeader;
}

// The discard actions leave the switch and take the return at the end, so a new action without a
// case of its own would show the undo icon.
QString symbolOf(ChangesListModel::Action action)
{
    switch (action) {
    case ChangesListModel::Action::unstage:
    case ChangesListModel::Action::unstageAll:
        return QStringLiteral("minus");
    case ChangesListModel::Action::stage:
    case ChangesListModel::Action::stageAll:
        return QStringLiteral("plus");
    case ChangesListModel::Action::discard:
    case ChangesListModel::Action::discardAll:
        break;
    }
    return QStringLiteral("undo-2");
}

// Grouped like symbolOf; keep the two in step so that icon and colour tell the same story.
QColor tintOf(ChangesListModel::Action action)
{
    switch (action) {
    case ChangesListModel::Action::unstage:
    case ChangesListModel::Action::unstageAll:
        return red;
    case ChangesListModel::Action::stage:
    case ChangesListModel::Action::stageAll:
        return green;
    case ChangesListModel::Action::discard:
    case ChangesListModel::Action::discardAll:
        break;
    }
    return orange;
}

// The kind matters for discard alone: on an untracked file the tooltip speaks of deleting the
// file, on a changed one of dropping its changes.
QString tooltipOf(ChangesListModel::Action action, ChangesListModel::EntryKind kind)
{
    switch (action) {
    case ChangesListModel::Action::unstage:
        return text(QStringLiteral("Quitar del stage"));
    case ChangesListModel::Action::stage:
        return L10n::gitAddToStage();
    case ChangesListModel::Action::discard:
        return kind == ChangesListModel::EntryKind::untracked ? text(QStringLiteral("Eliminar archivo"))
                                                              : text(QStringLiteral("Descartar cambios"));
    case ChangesListModel::Action::unstageAll:
        return text(QStringLiteral("Unstage all"));
    case ChangesListModel::Action::stageAll:
        return text(QStringLiteral("Stage all"));
    case ChangesListModel::Action::discardAll:
        break;
    }
    return text(QStringLiteral("Descartar todos los cambios"));
}

// What paint draws for a file row, already converted for display; not to be used as a path for
// git.
struct RowText {
    QString name;
    QString folder;
    QString letter;
    QColor letterColor;
    bool struckThrough = false;
};

// For file rows only. A header row would fall through to the unstaged list with an index that
// means nothing there, so paint tests isHeader before calling this.
RowText rowText(const ChangesListModel& model, int row)
{
    const ChangesListModel::Entry entry = model.entry(row);
    const auto& changes = model.changes();
    if (entry.kind == ChangesListModel::EntryKind::untracked) {
        const auto& file = changes.untracked[entry.index];
        return { displayGitText(file.fileName()), displayGitText(file.directoryPath()), text(QStringLiteral("U")), green,
                 false };
    }
    const DiffFile& file = entry.kind == ChangesListModel::EntryKind::staged ? changes.staged[entry.index]
                                                                            : changes.unstaged[entry.index];
    // "src/git/a.cpp" has its last slash at 7 and shows "src/git"; a file at the top has none (-1)
    // and shows "/".
    const qsizetype slash = file.path.lastIndexOf(QLatin1Char('/'));
    return { displayGitText(file.fileName()), slash <= 0 ? QStringLiteral("/") : displayGitText(file.path.left(slash)),
             DiffFile::toString(file.status),
             statusColor(file.status), file.status == DiffFile::FileStatus::deleted };
}

} // namespace

// The reset must enclose both the new lists and the rebuild, since entries index into the lists
// and a view must not read one without the other. Views lose their selection and model indexes,
// but the expanded flags carry over.
void ChangesListModel::setChanges(const GitDiffService::GitChanges& changes)
{
    beginResetModel();
    m_changes = changes;
    rebuild();
    endResetModel();
}

// Takes the kind of the header, not a row. Any other kind changes no flag and merely resets the
// model. Rows below the section shift, so row numbers held by a caller are stale afterwards.
void ChangesListModel::toggleSection(EntryKind header)
{
    beginResetModel();
    if (header == EntryKind::stagedHeader)
        m_stagedExpanded = !m_stagedExpanded;
    else if (header == EntryKind::changesHeader)
        m_changesExpanded = !m_changesExpanded;
    rebuild();
    endResetModel();
}

// Must run within a model reset. An empty section gets no header, while a collapsed one keeps its
// header and loses its rows. With one staged, two unstaged and one untracked file, all expanded,
// the rows are: header, staged, header, changed, changed, untracked; collapsing the first section
// moves the second header from row 2 to row 1.
void ChangesListModel::rebuild()
{
    m_entries.clear();
    if (!m_changes.staged.isEmpty()) {
        m_entries.append({ EntryKind::stagedHeader });
        // The flag sits in the loop condition, so a collapsed section ends the loop before its
        // first file.
        for (int i = 0; m_stagedExpanded && i < m_changes.staged.size(); ++i)
            m_entries.append({ EntryKind::staged, i });
    }
    if (m_changes.unstaged.size() + m_changes.untracked.size() > 0) {
        m_entries.append({ EntryKind::changesHeader });
        // Unstaged and untracked files share one header and one flag, but each entry's index
        // starts at 0 in its own list.
        for (int i = 0; m_changesExpanded && i < m_changes.unstaged.size(); ++i)
            m_entries.append({ EntryKind::changed, i });
        for (int i = 0; m_changesExpanded && i < m_changes.untracked.size(); ++i)
            m_entries.append({ EntryKind::untracked, i });
    }
}

// A flat list: rows exist only under the invalid root index, and no row has children.
int ChangesListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

// The paths returned here are display text, in which undecodable bytes show as "\xHH". Code that
// needs the real path must take the file from itemAt.
QVariant ChangesListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const Entry entry = m_entries[index.row()];
    if (role == KindRole)
        return int(entry.kind);
    // The tooltip shares the display text, so hovering a row gives the full path even where the
    // painted name is elided.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (entry.kind) {
    case EntryKind::stagedHeader:
        return QStringLiteral("Staged Changes");
    case EntryKind::changesHeader:
        return QStringLiteral("Changes");
    case EntryKind::staged:
        return displayGitText(m_changes.staged[entry.index].path);
    case EntryKind::changed:
        return displayGitText(m_changes.unstaged[entry.index].path);
    case EntryKind::untracked:
        return displayGitText(m_changes.untracked[entry.index].path);
    }
    return {};
}

// Headers are enabled but not selectable: they still take clicks for folding without ever becoming
// the selected item.
Qt::ItemFlags ChangesListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (isHeader(m_entries[index.row()].kind))
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Nothing for headers and for rows out of range, so a row of -1 needs no check by the caller. The
// item carries the file as stored, with its path unconverted.
std::optional<SelectedItem> ChangesListModel::itemAt(int row) const
{
    if (row < 0 || row >= m_entries.size())
        return std::nullopt;
    const Entry entry = m_entries[row];
    switch (entry.kind) {
    case EntryKind::staged:
        return SelectedItem { m_changes.staged[entry.index] };
    case EntryKind::changed:
        return SelectedItem { m_changes.unstaged[entry.index] };
    case EntryKind::untracked:
        return SelectedItem { m_changes.untracked[entry.index] };
    case EntryKind::stagedHeader:
    case EntryKind::changesHeader:
        break;
    }
    return std::nullopt;
}

// The order is the left-to-right order of the buttons, and the delegate pairs each action with the
// rectangle of the same index. An entry's kind alone decides the list.
QList<ChangesListModel::Action> ChangesListModel::actions(int row) const
{
    switch (entry(row).kind) {
    case EntryKind::stagedHeader:
        return { Action::unstageAll };
    case EntryKind::changesHeader:
        return { Action::discardAll, Action::stageAll };
    case EntryKind::staged:
        return { Action::unstage };
    case EntryKind::changed:
    case EntryKind::untracked:
        return { Action::discard, Action::stage };
    }
    return {};
}

ChangesListDelegate::ChangesListDelegate(ChangesListModel* model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
{
}

// A file row holds two lines of text, the name and a smaller folder line, plus 8 pixels that cover
// the insets and the gap paint uses. Change those together with this sum.
QSize ChangesListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool header = isHeader(m_model->entry(index.row()).kind);
    const int height = header ? 28 : QFontMetrics(option.font).height() + QFontMetrics(scaled(0.8)).height() + 8;
    return QSize(option.rect.width(), std::max(height, buttonSize + 4));
}

// The single source of button positions for paint, editorEvent and helpEvent. The rectangles are
// in the same coordinates as rect, so they can be compared with mouse positions directly.
QList<QRect> ChangesListDelegate::buttonRects(const QRect& rect, int row) const
{
    const QList<ChangesListModel::Action> actions = m_model->actions(row);
    const bool header = isHeader(m_model->entry(row).kind);
    // File rows keep the status letter at their right edge.
    int right = rect.right() - (header ? 6 : 24);
    QList<QRect> rects;
    // Places buttons from the right edge leftwards and prepends each, so that rects[i] still
    // belongs to actions[i]. In a file row whose right edge is 299, right starts at 275: stage
    // sits at x 253, then right drops to 251 and discard sits at 229.
    for (qsizetype i = actions.size() - 1; i >= 0; --i) {
        rects.prepend(QRect(right - buttonSize, rect.center().y() - buttonSize / 2, buttonSize, buttonSize));
        right -= buttonSize + (header ? 4 : 2);
    }
    return rects;
}

// The painter is shared with the other rows, so each change to it lies between save and restore;
// an early return in between would leak fonts and pens into them.
void ChangesListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    const ChangesListModel::Entry entry = m_model->entry(row);
    const bool hovered = option.state & QStyle::State_MouseOver;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, withAlpha(option.palette.color(QPalette::Highlight), 0.35));   // readable in both themes

    QRect content = option.rect.adjusted(8, 2, -6, -2);
    if (isHeader(entry.kind)) {
        const bool staged = entry.kind == ChangesListModel::EntryKind::stagedHeader;
        const bool expanded = staged ? m_model->isStagedExpanded() : m_model->isChangesExpanded();
        symbol(expanded ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right"), secondaryColor(), 10)
            .paint(painter, QRect(content.left(), content.center().y() - 5, 10, 10));
        // Counted from the lists rather than the visible rows, so a collapsed section still shows
        // its full number: two unstaged and one untracked file give 3.
        const qsizetype count = staged ? m_model->changes().staged.size()
                                       : m_model->changes().unstaged.size() + m_model->changes().untracked.size();
        const QString number = QString::number(count);
        const QFont badgeFont = scaled(0.8, QFont::Bold);
        const QRect badge(content.left() + 16, content.center().y() - 8,
                          QFontMetrics(badgeFont).horizontalAdvance(number) + 10, 16);
        QPainterPath capsule;
        // A radius of 8 is half the badge's height of 16, which makes its ends round.
        capsule.addRoundedRect(badge, 8, 8);
        painter->fillPath(capsule, staged ? green : orange);
        painter->setFont(badgeFont);
        painter->setPen(Qt::white);
        painter->drawText(badge, Qt::AlignCenter, number);
        painter->setFont(scaled(0.9, QFont::DemiBold));
        painter->setPen(secondaryColor());
        painter->drawText(QRect(badge.right() + 6, content.top(), content.width(), content.height()),
                          Qt::AlignVCenter | Qt::AlignLeft, index.data().toString().toUpper());
    } else {
        const RowText row = rowText(*m_model, index.row());
        QFont nameFont = option.font;
        nameFont.setWeight(QFont::Medium);
        nameFont.setStrikeOut(row.struckThrough);
        const int nameHeight = QFontMetrics(nameFont).height();
        // Keeps the text clear of the buttons and the status letter. In a row 300 wide starting at
        // 0, the content is 286 wide and the text 206, so it ends before x 214, left of the first
        // button at 229.
        const int textWidth = content.width() - 80;
        painter->setFont(nameFont);
        painter->setPen(row.struckThrough ? secondaryColor() : option.palette.color(QPalette::Text));
        painter->drawText(QRect(content.left(), content.top(), textWidth, nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(nameFont).elidedText(row.name, Qt::ElideMiddle, textWidth));
        QFont folderFont = scaled(0.8);
        folderFont.setStrikeOut(row.struckThrough);
        painter->setFont(folderFont);
        painter->setPen(withAlpha(secondaryColor(), 0.7));
        painter->drawText(QRect(content.left(), content.top() + nameHeight + 1, textWidth, QFontMetrics(folderFont).height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(folderFont).elidedText(row.folder, Qt::ElideMiddle, textWidth));
        painter->setFont(monospaced(9, QFont::DemiBold));
        painter->setPen(row.letterColor);
        // The letter's box begins 22 pixels from the right edge, within the 24 that buttonRects
        // leaves free in file rows.
        painter->drawText(QRect(option.rect.right() - 22, option.rect.top(), 18, option.rect.height()), Qt::AlignCenter,
                          row.letter);
    }

    if (hovered) {
        const QList<ChangesListModel::Action> actions = m_model->actions(row);
        const QList<QRect> rects = buttonRects(option.rect, row);
        // Insets of 4 on each side bring the 22-pixel rectangle down to the icon's size of 14.
        for (qsizetype i = 0; i < actions.size(); ++i)
            symbol(symbolOf(actions[i]), tintOf(actions[i]), 14).paint(painter, rects[i].adjusted(4, 4, -4, -4));
    }
    painter->restore();
}

// Returning true marks the event as handled, false leaves it to the view. Buttons are tested
// before the header itself, so a click on a header's button does not also fold the section.
bool ChangesListDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                      const QModelIndex& index)
{
    // This check is also what makes the cast to QMouseEvent below valid.
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonPress)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Other buttons are left to the view, even over an action button.
    if (mouse->button() != Qt::LeftButton)
        return false;
    const int row = index.row();
    const QPoint point = mouse->position().toPoint();
    const QList<QRect> rects = buttonRects(option.rect, row);
    for (qsizetype i = 0; i < rects.size(); ++i) {
        if (!rects[i].contains(point))
            continue;
        // Buttons act on release, and the press must not select the row underneath.
        if (event->type() == QEvent::MouseButtonRelease && onAction)
            onAction(row, m_model->actions(row)[i]);
        return true;
    }
    // A copy, taken before toggleSection resets the model. From that call on index is stale and
    // must not be used, and the same holds after onAction if its receiver reloads the changes.
    const ChangesListModel::EntryKind kind = m_model->entry(row).kind;
    if (isHeader(kind)) {
        if (event->type() == QEvent::MouseButtonRelease)
            m_model->toggleSection(kind);
        return true;
    }
    // A click on a file row outside its buttons goes on to the view, which handles selection.
    return false;
}

// Over a button the tooltip names the action. The row's kind is passed along because the discard
// text depends on it.
bool ChangesListDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    const QList<QRect> rects = buttonRects(option.rect, index.row());
    for (qsizetype i = 0; i < rects.size(); ++i) {
        if (rects[i].contains(event->pos())) {
            QToolTip::showText(event->globalPos(), tooltipOf(m_model->actions(index.row())[i], m_model->entry(index.row()).kind),
                               view);
            return true;
        }
    }
    // Elsewhere the base class shows the model's tooltip text, the full path for a file row.
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace zelvio
