/*
 * Shows one task as a row and turns clicks, key presses and menu choices into calls to the host's
 * callbacks. All display goes through render, which reads the current task and two editing flags,
 * so each action changes a flag or the task first and renders next. Commits leave the row's copy
 * of the task alone: the new title or note appears once the host passes the changed task to
 * setTask. Callbacks are looked up when they are needed, so the host can set them after
 * construction. The event filter supplies the double clicks, the Escape key and the focus loss
 * that start or end an edit.
 */
#include "sessions/views/task_row_view.h"

#include "l10n/l10n.h"
#include "sessions/views/task_colors.h"
#include "sessions/views/task_menu.h"
#include "sessions/views/task_note_text.h"
#include "sessions/views/task_status_button.h"
#include "sessions/views/task_title_text.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace zelvio {

namespace {

constexpr int titleMaxLines = 2;
constexpr int notesMaxLines = 5;
constexpr int notesInnerMargin = 6;
constexpr int notesEditorMinHeight = 40;
constexpr int notesEditorMaxHeight = 120;

// A font sized in pixels reports a point size of -1 and is returned unchanged. Otherwise the
// result never drops below 7 points: 13 less 3 gives 10, but 9 less 3 gives 7.
QFont captionFont(const QFont& base, int smaller)
{
    QFont font = base;
    if (font.pointSizeF() > 0)
        font.setPointSizeF(std::max(7.0, font.pointSizeF() - smaller));
    return font;
}

// A tenth-strength wash of the text colour, so it stands out on light and dark backgrounds alike.
// The padding is the same margin the height sums below add twice.
QString notesBackgroundStyle(const QPalette& palette)
{
    const QColor fill = palette.color(QPalette::WindowText);
    return QStringLiteral("background-color: rgba(%1,%2,%3,10%); border-radius: 4px; padding: %4px;")
        .arg(fill.red())
        .arg(fill.green())
        .arg(fill.blue())
        .arg(notesInnerMargin);
}

} // namespace

TaskRowView::TaskRowView(const TaskItem& task, QWidget* parent)
    : QWidget(parent)
    , m_task(task)
{
    // Default opener, set before anything else; the host may replace it. Links reach it through
    // openNoteLink.
    onOpenLink = [](const QUrl& url) { QDesktopServices::openUrl(url); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(4);

    auto* firstLine = new QHBoxLayout;
    firstLine->setSpacing(8);
    column->addLayout(firstLine);

    m_statusButton = new TaskStatusButton(this);
    connect(m_statusButton, &QAbstractButton::clicked, this, [this] {
        if (onToggle)
            onToggle();
    });
    firstLine->addWidget(m_statusButton, 0, Qt::AlignVCenter);

    m_priorityMark = new QLabel(this);
    m_priorityMark->setTextFormat(Qt::PlainText);
    QFont markFont = captionFont(font(), 3);
    markFont.setBold(true);
    m_priorityMark->setFont(markFont);
    firstLine->addWidget(m_priorityMark, 0, Qt::AlignVCenter);

    m_titleLabel = new QLabel(this);
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setWordWrap(true);
    m_titleLabel->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    m_titleLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Cuts a long title after two lines: with a line spacing of 16 the limit is 34 pixels.
    m_titleLabel->setMaximumHeight(m_titleLabel->fontMetrics().lineSpacing() * titleMaxLines + 2);
    m_titleLabel->installEventFilter(this);
    firstLine->addWidget(m_titleLabel, 1);

    m_titleEditor = new QLineEdit(this);
    m_titleEditor->setFrame(false);
    m_titleEditor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_titleEditor->hide();
    m_titleEditor->installEventFilter(this);
    connect(m_titleEditor, &QLineEdit::returnPressed, this, &TaskRowView::commitTitle);
    firstLine->addWidget(m_titleEditor, 1);

    const QFont notesFont = captionFont(font(), 2);
    m_notesLabel = new QLabel(this);
    m_notesLabel->setTextFormat(Qt::RichText);
    m_notesLabel->setWordWrap(true);
    m_notesLabel->setFont(notesFont);
    m_notesLabel->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    // With this off the label emits linkActivated instead of opening the address itself, so a
    // click has to pass the check in openNoteLink.
    m_notesLabel->setOpenExternalLinks(false);
    m_notesLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    m_notesLabel->setStyleSheet(notesBackgroundStyle(palette()));
    // Five lines plus the padding above and below: a line spacing of 15 gives 87 pixels.
    m_notesLabel->setMaximumHeight(QFontMetrics(notesFont).lineSpacing() * notesMaxLines + 2 * notesInnerMargin);
    m_notesLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    m_notesLabel->installEventFilter(this);
    connect(m_notesLabel, &QLabel::linkActivated, this, &TaskRowView::openNoteLink);
    column->addWidget(m_notesLabel);

    m_notesEditor = new QPlainTextEdit(this);
    m_notesEditor->setFont(notesFont);
    m_notesEditor->setFrameShape(QFrame::NoFrame);
    m_notesEditor->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 }").arg(notesBackgroundStyle(palette())));
    m_notesEditor->setMinimumHeight(notesEditorMinHeight);
    m_notesEditor->setMaximumHeight(notesEditorMaxHeight);
    // Tab leaves the editor instead of typing a tab, and the focus loss then commits the note.
    m_notesEditor->setTabChangesFocus(true);
    m_notesEditor->hide();
    m_notesEditor->installEventFilter(this);
    connect(m_notesEditor->document(), &QTextDocument::contentsChanged, this, &TaskRowView::fitNotesEditorHeight);
    column->addWidget(m_notesEditor);

    // Needs all the child widgets above, so it stays last.
    render();
}

// An equal task causes no redraw. A changed one leaves the editing flags and the editors' text
// alone, so an update that arrives while the user types does not lose the typing.
void TaskRowView::setTask(const TaskItem& task)
{
    if (task == m_task)
        return;
    m_task = task;
    render();
}

void TaskRowView::render()
{
    m_statusButton->setTask(m_task);

    const bool hasMark = m_task.priority != TaskPriority::None;
    m_priorityMark->setVisible(hasMark);
    m_priorityMark->setText(priorityLabel(m_task.priority));
    QPalette markPalette = m_priorityMark->palette();
    markPalette.setColor(QPalette::WindowText, taskColor(priorityColor(m_task.priority), palette()));
    m_priorityMark->setPalette(markPalette);

    m_titleLabel->setText(m_task.title);
    QFont titleFont = m_titleLabel->font();
    titleFont.setStrikeOut(m_task.status == TaskStatus::Verified);
    m_titleLabel->setFont(titleFont);
    QPalette titlePalette = palette();
    titlePalette.setColor(QPalette::WindowText, m_task.status == TaskStatus::Pending
                                                    ? palette().color(QPalette::WindowText)
                                                    : secondaryTextColor(palette()));
    m_titleLabel->setPalette(titlePalette);
    m_titleLabel->setVisible(!m_isEditing);
    m_titleEditor->setVisible(m_isEditing);

    // An absent note and an empty one look the same here. The label keeps its old text when there
    // is nothing to show, as it is hidden then.
    const bool hasNotes = m_task.notes && !m_task.notes->isEmpty();
    if (hasNotes)
        m_notesLabel->setText(notesDisplayHtml(*m_task.notes));
    m_notesLabel->setVisible(!m_isEditingNotes && hasNotes);
    m_notesEditor->setVisible(m_isEditingNotes);
}

void TaskRowView::startEditingTitle()
{
    // Only a pending task can be renamed. The menu leaves the entry out for other tasks, but a
    // double click on the title still arrives here.
    if (m_task.status != TaskStatus::Pending)
        return;
    m_isEditing = true;
    m_titleEditor->setText(m_task.title);
    // Swaps the label for the field before the field is given the focus.
    render();
    m_titleEditor->setFocus(Qt::OtherFocusReason);
    m_titleEditor->selectAll();
}

void TaskRowView::commitTitle()
{
    if (!m_isEditing)
        return;
    // Read the field first, then leave editing, then report. A host that answers the callback with
    // setTask finds the row already out of editing, and a second call returns at the top. An empty
    // or unchanged title is not reported, so the old one stays.
    const QString trimmed = trimSpacesAndTabs(m_titleEditor->text());
    m_isEditing = false;
    render();
    if (!trimmed.isEmpty() && trimmed != m_task.title && onUpdateTitle)
        onUpdateTitle(trimmed);
}

void TaskRowView::cancelTitleEdit()
{
    if (!m_isEditing)
        return;
    m_isEditing = false;
    render();
}

// Common end of startEditingNotes and addNote, which put the text into the editor beforehand.
// Unlike the title, notes can be edited whatever the task's status.
void TaskRowView::showNotesEditor()
{
    m_isEditingNotes = true;
    render();
    fitNotesEditorHeight();
    m_notesEditor->setFocus(Qt::OtherFocusReason);
    m_notesEditor->moveCursor(QTextCursor::End);
}

void TaskRowView::startEditingNotes()
{
    // A stored backslash and n open as a real line break; an absent note opens as an empty editor.
    m_notesEditor->setPlainText(notesForEditing(m_task.notes.value_or(QString())));
    showNotesEditor();
}

void TaskRowView::addNote()
{
    m_notesEditor->setPlainText(QString());
    showNotesEditor();
}

void TaskRowView::commitNotes()
{
    // Focus loss and the editor going away both end an editing; only the first one counts.
    if (!m_isEditingNotes)
        return;
    const QString edited = m_notesEditor->toPlainText();
    const QString trimmed = edited.trimmed();
    // Cleared before render hides the editor, because hiding it can take the focus away and bring
    // the event filter back into this method.
    m_isEditingNotes = false;
    render();
    if (trimmed == m_task.notes.value_or(QString()) || !onUpdateNotes)
        return;
    // Text of blanks only removes the note: three spaces typed over "milk" report no value. Over
    // an absent note they trim to the same empty string it is compared with, so nothing is
    // reported.
    onUpdateNotes(trimmed.isEmpty() ? std::nullopt : std::optional<QString>(edited));
}

void TaskRowView::deleteNote()
{
    // Leaving editing first drops any open edit. Otherwise the focus loss on hiding the editor
    // would commit the very text being deleted.
    m_isEditingNotes = false;
    render();
    if (onUpdateNotes)
        onUpdateNotes(std::nullopt);
}

void TaskRowView::finishEditing()
{
    // The title is dropped without a redraw, since the row is about to go. Call this while
    // onUpdateNotes can still be used, as an open note is reported through it.
    m_isEditing = false;
    commitNotes();
}

void TaskRowView::openNoteLink(const QString& link)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!isOpenableNoteLink(url) || !onOpenLink)
        return;
    onOpenLink(url);
}

void TaskRowView::fitNotesEditorHeight()
{
    const int lines = std::max(1, m_notesEditor->document()->lineCount());
    // Grows with the text between the two limits. At a line spacing of 15, three lines want 65
    // pixels and get them, one line wants 35 and gets 40, and ten lines want 170, get 120 and
    // scroll.
    const int wanted = lines * m_notesEditor->fontMetrics().lineSpacing() + 2 * notesInnerMargin + 8;
    m_notesEditor->setFixedHeight(std::clamp(wanted, notesEditorMinHeight, notesEditorMaxHeight));
}

bool TaskRowView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_titleLabel && event->type() == QEvent::MouseButtonDblClick) {
        startEditingTitle();
        return true;
    }
    if (watched == m_notesLabel && event->type() == QEvent::MouseButtonDblClick) {
        startEditingNotes();
        return true;
    }
    if (watched == m_titleEditor && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        cancelTitleEdit();
        return true;
    }
    if (watched == m_notesEditor && event->type() == QEvent::FocusOut) {
        // A context menu or another window taking the focus for a moment is not the user
        // clicking elsewhere.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Any other reason, such as a click elsewhere or Tab, commits. The event is still passed
        // on below, so the editor handles its own loss of focus.
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            commitNotes();
    }
    return QWidget::eventFilter(watched, event);
}

// Builds a new menu from the task as it is now; a later setTask does not change it. The parent
// owns the menu. Entries carry object names, so they can be found without relying on their
// translated labels.
QMenu* TaskRowView::buildContextMenu(QWidget* parent)
{
    auto* menu = new TaskMenu(parent);
    const bool isPending = m_task.status == TaskStatus::Pending;
    const QColor symbolColor = palette().color(QPalette::Text);

    if (isPending) {
        QAction* edit = menu->addAction(TaskMenu::symbol(QStringLiteral("pencil"), symbolColor), L10n::tasksEditTask());
        edit->setObjectName(QStringLiteral("editTask"));
        connect(edit, &QAction::triggered, this, &TaskRowView::startEditingTitle);

        QMenu* priorities = menu->addMenu(TaskMenu::symbol(QStringLiteral("flag"), symbolColor), L10n::tasksPriority());
        priorities->menuAction()->setObjectName(QStringLiteral("priority"));
        for (TaskPriority priority : allTaskPriorities) {
            const bool isNone = priority == TaskPriority::None;
            const QColor tint = taskColor(priorityIconColor(priority), palette());
            QAction* entry = priorities->addAction(TaskMenu::symbol(isNone ? QStringLiteral("flag.slash") : QStringLiteral("flag.fill"), tint),
                                                   isNone ? L10n::tasksNoPriority() : priorityLabel(priority));
            entry->setObjectName(QStringLiteral("priority%1").arg(rawValue(priority)));
            // The priority is captured by value because the loop variable is gone by the time the
            // entry is clicked.
            connect(entry, &QAction::triggered, this, [this, priority] {
                if (onSetPriority)
                    onSetPriority(priority);
            });
        }
    }

    const bool hasNotes = m_task.notes.has_value();
    if (!hasNotes) {
        QAction* add = menu->addAction(TaskMenu::symbol(QStringLiteral("note.text.badge.plus"), symbolColor), L10n::tasksAddNote());
        add->setObjectName(QStringLiteral("addNote"));
        connect(add, &QAction::triggered, this, &TaskRowView::addNote);
    } else {
        QAction* remove = menu->addAction(TaskMenu::symbol(QStringLiteral("trash"), TaskMenu::destructiveColor()), L10n::tasksDeleteNote());
        remove->setObjectName(QStringLiteral("deleteNote"));
        TaskMenu::markDestructive(remove);
        connect(remove, &QAction::triggered, this, &TaskRowView::deleteNote);
    }

    // Decided when the menu is built. The handler tests onRun again, as the host may clear it
    // while the menu is open.
    if (isPending && onRun) {
        menu->addSeparator();
        QAction* run = menu->addAction(TaskMenu::symbol(QStringLiteral("play.fill"), symbolColor), L10n::tasksRunTask());
        run->setObjectName(QStringLiteral("runTask"));
        connect(run, &QAction::triggered, this, [this] {
            if (onRun)
                onRun();
        });
    }

    menu->addSeparator();
    QAction* remove = menu->addAction(TaskMenu::symbol(QStringLiteral("trash"), TaskMenu::destructiveColor()), L10n::tasksDeleteTask());
    remove->setObjectName(QStringLiteral("deleteTask"));
    TaskMenu::markDestructive(remove);
    connect(remove, &QAction::triggered, this, [this] {
        if (onDelete)
            onDelete();
    });
    return menu;
}

void TaskRowView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = buildContextMenu(this);
    // popup returns at once, so the menu has to outlive this method. Without deletion on close,
    // each right click would leave another menu behind until the row is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

} // namespace zelvio
