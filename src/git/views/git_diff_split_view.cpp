/*
 * Runs the changes panel: a sidebar that lists a repository's changes and a pane that shows the
 * selected one. A load runs in the background, then applyChanges fills the model and either
 * refreshes the selected file or picks a first one. A click goes through select, which asks about
 * unsaved edits before it swaps the pane and marks the row. The list's current row is also moved
 * by code, and m_isMarkingRow keeps those moves from being taken for the user's. Actions on rows
 * end in a new load, whatever their result.
 */
#include "git/views/git_diff_split_view.h"

#include "git/views/git_diff_detail_view.h"
#include "git/views/git_style.h"
#include "l10n/l10n.h"
#include "ui_base/divider.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QProgressBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvio {

using namespace gitviews;

namespace {

// These values are indexes into m_sidebar, so the constructor must add its pages in this order.
enum SidebarPage { LoadingPage, ErrorPage, CleanPage, ListPage };
enum DetailPage { PlaceholderPage, DiffPage, UntrackedPage };

// Takes over the items: they are made without a parent, and the page owns them from here on. The
// stretches above and below keep the column in the middle.
QWidget* centredColumn(QWidget* parent, const QList<QWidget*>& items)
{
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(12);
    layout->addStretch();
    for (QWidget* item : items) {
        item->setParent(page);
        layout->addWidget(item, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
    return page;
}

QLabel* iconLabel(const QString& name, const QColor& color, int size)
{
    auto* label = new QLabel;
    label->setPixmap(symbol(name, color, size).pixmap(size, size));
    return label;
}

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color = QColor())
{
    auto* label = new QLabel;
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    setPlainText(label, text, color);
    return label;
}

// A question before work is thrown away: the destructive button names the act, Cancel is
// the default.
bool askBeforeLosing(const QString& title, const QString& message, const QString& button)
{
    QMessageBox box(QMessageBox::Warning, title, message);
    // The message can hold a path from the repository; as plain text, any markup in its name is
    // shown as it is written.
    box.setTextFormat(Qt::PlainText);
    QPushButton* confirm = box.addButton(button, QMessageBox::DestructiveRole);
    box.setDefaultButton(box.addButton(QMessageBox::Cancel));
    box.exec();
    // Escape or closing the box counts as Cancel, so only a click on the destructive button gives
    // true.
    return box.clickedButton() == confirm;
}

bool askToRemove(const QString& path)
{
    return askBeforeLosing(text(QStringLiteral("git_remove_untracked_title")),
                           text(QStringLiteral("git_remove_untracked_message")).arg(path),
                           text(QStringLiteral("git_remove_untracked_button")));
}

bool askToDiscard(const QString& path)
{
    return askBeforeLosing(text(QStringLiteral("git_discard_title")), text(QStringLiteral("git_discard_message")).arg(path),
                           text(QStringLiteral("git_discard_button")));
}

// The path goes unused; the parameter is there so the function fits Confirm like the others.
bool askToDiscardAll(const QString&)
{
    return askBeforeLosing(text(QStringLiteral("git_discard_all_title")), text(QStringLiteral("git_discard_all_message")),
                           text(QStringLiteral("git_discard_all_button")));
}

bool askToLeaveEdits(const QString& path)
{
    QMessageBox box(QMessageBox::Warning, text(QStringLiteral("git_unsaved_title")),
                    text(QStringLiteral("git_unsaved_message")).arg(path));
    box.setTextFormat(Qt::PlainText);
    QPushButton* discard = box.addButton(text(QStringLiteral("git_unsaved_discard")), QMessageBox::DestructiveRole);
    box.setDefaultButton(box.addButton(QMessageBox::Cancel));
    box.exec();
    return box.clickedButton() == discard;
}

// Treats whatever is not a DiffFile as an UntrackedFile; with a third kind in SelectedItem,
// std::get would throw here.
QString pathOf(const SelectedItem& item)
{
    if (const auto* file = std::get_if<DiffFile>(&item))
        return file->path;
    return std::get<GitDiffService::UntrackedFile>(item).path;
}

// Compares kind and path only, so a file whose diff has changed since the last load still counts
// as the same one.
bool isSameFile(const SelectedItem& one, const SelectedItem& other)
{
    return one.index() == other.index() && pathOf(one) == pathOf(other);
}

// The row of the same file of the same kind as `item` (in a newer load, say), or -1.
int rowOf(const ChangesListModel& model, const SelectedItem& item)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        const std::optional<SelectedItem> candidate = model.itemAt(row);
        if (candidate && isSameFile(*candidate, item))
            return row;
    }
    return -1;
}

// Calls done with the future's result on the context's thread. The watcher is a child of context,
// so if the panel is destroyed first, done is not called and its captured this is not used. T has
// to be named by the caller, as it cannot be deduced from a lambda. The future must end with a
// result, because result() is read without a check.
template<typename T>
void watch(QObject* context, QFuture<T> future, std::function<void(const T&)> done)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcher<T>::finished, context, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        done(watcher->result());
    });
    // Set after the connection, so that a future that has already finished still reports it.
    watcher->setFuture(future);
}

} // namespace

GitDiffSplitView::GitDiffSplitView(QString repositoryPath, std::function<void()> onClose,
                                   std::function<void(int)> onChangesCountUpdated, QWidget* parent)
    : QWidget(parent)
    , m_repositoryPath(std::move(repositoryPath))
    , m_onClose(std::move(onClose))
    , m_onChangesCountUpdated(std::move(onChangesCountUpdated))
    , m_model(new ChangesListModel(this))
    , m_confirmRemoval(askToRemove)
    , m_confirmDiscard(askToDiscard)
    , m_confirmDiscardAll(askToDiscardAll)
    , m_confirmLeavingEdits(askToLeaveEdits)
{
    setObjectName(QStringLiteral("gitDiffSplitView"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* sidebar = new QWidget(this);
    sidebar->setFixedWidth(280);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 12, 8);
    header->addWidget(iconLabel(QStringLiteral("git-branch"), palette().color(QPalette::Highlight), 14));
    m_branchLabel = new QLabel(sidebar);
    m_branchLabel->setObjectName(QStringLiteral("branchLabel"));
    m_branchLabel->setFont(scaled(1.0, QFont::DemiBold));
    setPlainText(m_branchLabel, QStringLiteral("..."));
    header->addWidget(m_branchLabel, 1);
    auto* reload = new QToolButton(sidebar);
    reload->setObjectName(QStringLiteral("reloadButton"));
    reload->setAutoRaise(true);
    reload->setFixedSize(24, 24);
    reload->setIcon(symbol(QStringLiteral("refresh-cw"), palette().color(QPalette::ButtonText), 12));
    reload->setToolTip(text(QStringLiteral("Recargar")));
    header->addWidget(reload);
    column->addLayout(header);
    column->addWidget(ui_base::divider(sidebar));

    m_sidebar = new QStackedWidget(sidebar);
    auto* progress = new QProgressBar;
    // An empty range makes the bar a busy indicator without a percentage.
    progress->setRange(0, 0);
    progress->setMaximumWidth(120);
    m_sidebar->addWidget(centredColumn(m_sidebar, { progress, textLabel(text(QStringLiteral("Cargando...")), scaled(0.85), secondaryColor()) }));
    m_error = textLabel(QString(), scaled(0.85), secondaryColor());
    m_error->setObjectName(QStringLiteral("errorLabel"));
    m_errorTitle = textLabel(text(QStringLiteral("git_load_failed")), scaled(1.0, QFont::DemiBold));
    m_errorTitle->setObjectName(QStringLiteral("errorTitle"));
    m_sidebar->addWidget(centredColumn(m_sidebar, { iconLabel(QStringLiteral("circle-alert"), orange, 32),
                                                    m_errorTitle, m_error }));
    m_sidebar->addWidget(centredColumn(m_sidebar, { iconLabel(QStringLiteral("circle-check"), green, 32),
                                                    textLabel(L10n::gitNoChanges(), scaled(1.0, QFont::DemiBold)),
                                                    textLabel(L10n::gitDirectoryClean(), scaled(0.85), secondaryColor()) }));
    m_list = new QListView(m_sidebar);
    m_list->setObjectName(QStringLiteral("changesList"));
    // Has to come before the connection to selectionModel() below: setModel gives the list a new
    // selection model, and a connection to the old one would hear nothing.
    m_list->setModel(m_model);
    auto* delegate = new ChangesListDelegate(m_model, m_list);
    m_list->setItemDelegate(delegate);
    m_list->setMouseTracking(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_sidebar->addWidget(m_list);
    column->addWidget(m_sidebar, 1);
    layout->addWidget(sidebar);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    layout->addWidget(separator);

    m_detail = new QStackedWidget(this);
    // Added first, so the placeholder stays at index 0 while the diff and untracked views come and
    // go behind it; those are shown by pointer.
    m_detail->addWidget(centredColumn(m_detail, { iconLabel(QStringLiteral("file-search"), withAlpha(secondaryColor(), 0.5), 48),
                                                  textLabel(text(QStringLiteral("Selecciona un archivo")), scaled(1.0, QFont::DemiBold), secondaryColor()),
                                                  textLabel(text(QStringLiteral("Haz clic en un archivo del sidebar para ver sus cambios")), scaled(0.85), secondaryColor()) }));
    layout->addWidget(m_detail, 1);

    delegate->onAction = [this](int row, ChangesListModel::Action action) { runAction(row, action); };
    connect(reload, &QToolButton::clicked, this, &GitDiffSplitView::reloadChanges);
    // Clicks and the arrow keys alike: the pane shows the list's current file.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        // Skips moves made by markSelectedRow and applyChanges, which would otherwise run select
        // again.
        if (m_isMarkingRow || !index.isValid())
            return;
        // The list has already moved its current row by now, so when the user stays with unsaved
        // edits the row is put back on the selected file.
        if (const std::optional<SelectedItem> item = m_model->itemAt(index.row())) {
            if (!select(item))
                markSelectedRow();
        }
    });
}

// The first show starts the first load; later shows keep what the panel has, and only
// reloadChanges refreshes it.
void GitDiffSplitView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_hasAppeared)
        return;
    m_hasAppeared = true;
    m_isLoading = true;
    m_sidebar->setCurrentIndex(LoadingPage);
    reloadChanges();
}

// Starts both queries at once but handles them in order: the changes are watched only after the
// branch name has arrived, so the branch is set by the time loadFinished is emitted. The sidebar
// keeps its current page until the results are in.
void GitDiffSplitView::reloadChanges()
{
    const QString folder = m_repositoryPath;
    auto branch = GitDiffService::currentBranch(folder);
    auto changes = GitDiffService::loadAllChanges(folder);
    watch<std::optional<QString>>(this, branch, [this, changes](const std::optional<QString>& name) {
        m_branch = name;
        setPlainText(m_branchLabel, name.value_or(QStringLiteral("...")));
        watch<Result<GitDiffService::GitChanges, GitError>>(this, changes, [this](const auto& result) {
            m_isLoading = false;
            // Shows the clean page and reports a count of 0, the same as a repository without
            // changes.
            if (!result && result.error().isNotRepository) {
                // Nothing to version here, so nothing changed: not an error to show.
                applyChanges({});
                emit loadFinished();
                return;
            }
            if (!result) {
                // A failed load is said to be one: an empty list would claim "no changes". A
                // repository refused for reaching outside the project says so, with why.
                setPlainText(m_errorTitle,
                             text(QString::fromLatin1(result.error().isRefused ? "git_repository_refused" : "git_load_failed")));
                setPlainText(m_error, displayGitText(result.error().output.trimmed()), secondaryColor());
                // Empties the list but leaves m_selected and the pane alone, so the next load that
                // works can find the file again.
                m_model->setChanges({});
                m_sidebar->setCurrentIndex(ErrorPage);
                if (m_onChangesCountUpdated)
                    m_onChangesCountUpdated(0);
                emit loadFinished();
                return;
            }
            applyChanges(result.value());
            emit loadFinished();
        });
    });
}

void GitDiffSplitView::applyChanges(const GitDiffService::GitChanges& changes)
{
    // Replacing the rows can move the list's current index, which must not pass for a click on
    // another file.
    m_isMarkingRow = true;
    m_model->setChanges(changes);
    m_isMarkingRow = false;
    m_sidebar->setCurrentIndex(changes.totalCount() == 0 ? CleanPage : ListPage);
    // itemAt gets -1 when no row matches and has to return nothing for it. The pane and m_selected
    // then stay as they were, and markSelectedRow clears the list's current row.
    if (m_selected) {
        // The pane keeps its file and shows this load's counts for it.
        if (const std::optional<SelectedItem> fresh = m_model->itemAt(rowOf(*m_model, *m_selected))) {
            // Set directly instead of through select: the file is the same, so there is nothing to
            // ask and no view to swap.
            m_selected = fresh;
            if (const auto* file = std::get_if<DiffFile>(&*fresh); file && m_diffDetail)
                m_diffDetail->setFile(*file);
        }
        markSelectedRow();
    } else {
        // With nothing selected, the first file of the first list that has one is opened, in the
        // order staged, unstaged, untracked. With no staged and two unstaged files, the first
        // unstaged one is shown.
        if (!changes.staged.isEmpty())
            select(SelectedItem { changes.staged.first() });
        else if (!changes.unstaged.isEmpty())
            select(SelectedItem { changes.unstaged.first() });
        else if (!changes.untracked.isEmpty())
            select(SelectedItem { changes.untracked.first() });
        markSelectedRow();
    }
    if (m_onChangesCountUpdated)
        m_onChangesCountUpdated(int(changes.totalCount()));
}

void GitDiffSplitView::runAction(int row, ChangesListModel::Action action)
{
    // The entry and the path are copied out before any question is asked. A message box runs its
    // own event loop, in which a load can finish and replace the lists that changes refers to. For
    // rows that are not files the path stays empty, which suits the actions on everything.
    const ChangesListModel::Entry entry = m_model->entry(row);
    const auto& changes = m_model->changes();
    QString path;
    if (entry.kind == ChangesListModel::EntryKind::staged)
        path = changes.staged[entry.index].path;
    else if (entry.kind == ChangesListModel::EntryKind::changed)
        path = changes.unstaged[entry.index].path;
    else if (entry.kind == ChangesListModel::EntryKind::untracked)
        path = changes.untracked[entry.index].path;

    const QString folder = m_repositoryPath;
    // Each case must set this or return, since an empty future has no result for the watch below.
    QFuture<bool> work;
    switch (action) {
    case ChangesListModel::Action::unstage:
        work = GitDiffService::unstageFile(path, folder);
        break;
    case ChangesListModel::Action::stage:
        work = GitDiffService::stageFile(path, folder);
        break;
    case ChangesListModel::Action::discard: {
        // Both throw work away for good: a deleted untracked file and a reverted change alike.
        const bool isUntracked = entry.kind == ChangesListModel::EntryKind::untracked;
        const Confirm& confirm = isUntracked ? m_confirmRemoval : m_confirmDiscard;
        // An unset callback counts as a no. The question shows the path as displayGitText gives
        // it, while git gets the raw path.
        if (!(confirm && confirm(displayGitText(path))))
            return;
        work = isUntracked ? GitDiffService::removeUntrackedFile(path, folder) : GitDiffService::discardFile(path, folder);
        break;
    }
    case ChangesListModel::Action::unstageAll:
        work = GitDiffService::unstageAll(folder);
        break;
    case ChangesListModel::Action::stageAll:
        work = GitDiffService::stageAll(folder);
        break;
    case ChangesListModel::Action::discardAll:
        if (!(m_confirmDiscardAll && m_confirmDiscardAll(QString())))
            return;
        work = GitDiffService::discardAllChanges(folder);
        break;
    }
    // The result is not looked at: after a failed action too, the lists load again and show the
    // state git reports.
    watch<bool>(this, work, [this](const bool&) {
        reloadChanges();
        // The pane shows what is on disk now, not what was there before the action.
        if (m_diffDetail)
            m_diffDetail->reload();
        if (m_untrackedDetail)
            m_untrackedDetail->reload();
    });
}

bool GitDiffSplitView::hasUnsavedEdits() const
{
    return (m_diffDetail && m_diffDetail->hasUnsavedEdits()) || (m_untrackedDetail && m_untrackedDetail->hasUnsavedEdits());
}

bool GitDiffSplitView::confirmLeaving()
{
    // The selection is checked first because the question needs its path, and because a view left
    // behind the placeholder could still hold edits.
    if (!m_selected || !hasUnsavedEdits())
        return true;
    // Without a callback the answer is to stay, so edits are not dropped unasked.
    return m_confirmLeavingEdits && m_confirmLeavingEdits(displayGitText(pathOf(*m_selected)));
}

// Choosing the shown file again skips the question and only hands its newer data to the view. On a
// refusal nothing has changed yet. An empty item leads to the placeholder.
bool GitDiffSplitView::select(const std::optional<SelectedItem>& item)
{
    const bool sameFile = item && m_selected && isSameFile(*item, *m_selected);
    if (!sameFile && !confirmLeaving())
        return false;
    // Set before the two calls below, as both read m_selected.
    m_selected = item;
    showDetail();
    markSelectedRow();
    return true;
}

void GitDiffSplitView::markSelectedRow()
{
    const int row = m_selected ? rowOf(*m_model, *m_selected) : -1;
    const QModelIndex index = row < 0 ? QModelIndex() : m_model->index(row);
    // When the list is already there, as after a click, there is nothing to move.
    if (index == m_list->currentIndex())
        return;
    // A plain flag, not a counter: applyChanges clears its own use of it before calling this
    // method, and a nested use would end the guard too early.
    m_isMarkingRow = true;
    m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    m_isMarkingRow = false;
}

// Keeps at most one of the two detail views. A view of the right kind is reused through setFile;
// one of the other kind is dropped first.
void GitDiffSplitView::showDetail()
{
    auto reload = [this] { reloadChanges(); };
    if (!m_selected) {
        m_detail->setCurrentIndex(PlaceholderPage);
        return;
    }
    if (const DiffFile* file = std::get_if<DiffFile>(&*m_selected)) {
        if (m_untrackedDetail) {
            // The view lives until control returns to the event loop, in case one of its own
            // handlers is still running. The pointer is cleared at once, so hasUnsavedEdits and
            // runAction no longer reach it.
            m_untrackedDetail->deleteLater();
            m_untrackedDetail = nullptr;
        }
        if (m_diffDetail) {
            m_diffDetail->setFile(*file);
        } else {
            m_diffDetail = new GitDiffDetailView(*file, m_repositoryPath, reload, m_detail);
            m_detail->addWidget(m_diffDetail);
        }
        m_detail->setCurrentWidget(m_diffDetail);
        return;
    }
    const auto& untracked = std::get<GitDiffService::UntrackedFile>(*m_selected);
    if (m_diffDetail) {
        m_diffDetail->deleteLater();
        m_diffDetail = nullptr;
    }
    if (m_untrackedDetail) {
        m_untrackedDetail->setFile(untracked);
    } else {
        m_untrackedDetail = new UntrackedDetailView(untracked, m_repositoryPath, reload, m_detail);
        m_detail->addWidget(m_untrackedDetail);
    }
    m_detail->setCurrentWidget(m_untrackedDetail);
}

QString GitDiffSplitView::sidebarState() const
{
    // Read from the page on show rather than from a separate state, so the two cannot disagree.
    switch (m_sidebar->currentIndex()) {
    case LoadingPage:
        return QStringLiteral("loading");
    case ErrorPage:
        return QStringLiteral("error");
    case CleanPage:
        return QStringLiteral("clean");
    default:
        return QStringLiteral("list");
    }
}

QString GitDiffSplitView::errorText() const
{
    // The label keeps the last failure's text after a later load works, so this describes the
    // present only while sidebarState is "error".
    return m_error->text();
}

QString GitDiffSplitView::errorTitle() const
{
    return m_errorTitle->text();
}

} // namespace zelvio
