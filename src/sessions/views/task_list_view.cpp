/*
 * Builds the task panel once and then keeps it in step with the store. User actions call the
 * store, its tasksChanged signal leads to refresh, and refresh matches the row widgets to the
 * tasks by id, so no input handler edits the row lists itself. The section entries are filled
 * before the body is built, and the body before the first refresh, because each step uses what the
 * one before it made. A drag is tracked by the pressed row, the press position and the dragging
 * flag, which the mouse handling and refresh both change.
 */
#include "sessions/views/task_list_view.h"

#include "l10n/l10n.h"
#include "sessions/tasks/task_sections.h"
#include "sessions/tasks/task_store.h"
#include "sessions/views/task_colors.h"
#include "sessions/views/task_row_view.h"
#include "sessions/views/task_section_header_view.h"
#include "sessions/views/task_title_text.h"
#include "ui_base/divider.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvio {

namespace {

// The place of a status here must equal its raw value: the constructor fills m_sections in this
// order, and section() looks entries up by raw value.
constexpr std::array<TaskStatus, 3> sectionOrder { TaskStatus::Pending, TaskStatus::Done, TaskStatus::Verified };

QString sectionTitle(TaskStatus status)
{
    switch (status) {
    case TaskStatus::Pending:
        return L10n::tasksPending();
    case TaskStatus::Done:
        return L10n::tasksDone();
    case TaskStatus::Verified:
        return L10n::tasksVerified();
    }
    return QString();
}

const QString checklistSymbol = QStringLiteral("\u2611");

} // namespace

TaskListView::TaskListView(TaskStore* taskStore, std::function<void(const TaskItem&)> onRunTask, QWidget* parent)
    : QWidget(parent)
    , m_store(taskStore)
    , m_onRunTask(std::move(onRunTask))
{
    // Comes before buildBody, which reads the status for titles and callbacks and isExpanded for
    // the first visibility.
    for (std::size_t index = 0; index < sectionOrder.size(); ++index) {
        m_sections[index].status = sectionOrder[index];
        // Verified tasks are rarely looked at again: that section starts collapsed.
        m_sections[index].isExpanded = sectionOrder[index] != TaskStatus::Verified;
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildHeader(layout);
    layout->addWidget(ui_base::divider(this));
    buildBody(layout);
    layout->addWidget(ui_base::divider(this));
    buildNewTaskRow(layout);

    if (m_store)
        connect(m_store, &TaskStore::tasksChanged, this, &TaskListView::refresh);
    // The signal reports only later changes, so the tasks already in the store are loaded here.
    // With a null store this shows the empty state.
    refresh();
}

TaskListView::~TaskListView()
{
    // An open notes editor going away commits what was typed, as leaving it would.
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    // The disconnect above has to come first: a commit may change the store, and a refresh called
    // from it would replace the row lists this loop walks. The rows still exist here, since child
    // widgets are deleted later, by the base class destructor.
    for (Section& section : m_sections) {
        for (TaskRowView* row : section.rows)
            row->finishEditing();
    }
}

void TaskListView::buildHeader(QVBoxLayout* layout)
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 12, 8);

    auto* symbol = new QLabel(checklistSymbol, header);
    setTextColor(symbol, palette().color(QPalette::Highlight));
    row->addWidget(symbol);

    auto* title = new QLabel(L10n::tasks(), header);
    title->setTextFormat(Qt::PlainText);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    row->addWidget(title);
    row->addStretch(1);

    m_badge = new QLabel(header);
    m_badge->setTextFormat(Qt::PlainText);
    m_badge->setAlignment(Qt::AlignCenter);
    // The 2 covers the 1px padding above and below the text. A font height of 16 gives 18 and a
    // radius of 9, which rounds the ends fully.
    const int badgeHeight = m_badge->fontMetrics().height() + 2;
    m_badge->setStyleSheet(QStringLiteral("QLabel { background-color: #ff9500; color: white; font-weight: bold;"
                                          " border-radius: %1px; padding: 1px 5px; }")
                               .arg(badgeHeight / 2));
    row->addWidget(m_badge);
    layout->addWidget(header);
}

// Makes the two pages refresh switches between, the empty state and the scrolled sections. Each
// section's header and rows container are created here and stay for the life of the view; only the
// rows inside come and go.
void TaskListView::buildBody(QVBoxLayout* layout)
{
    m_body = new QStackedWidget(this);
    m_body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_emptyState = new QWidget(m_body);
    auto* empty = new QVBoxLayout(m_emptyState);
    empty->setSpacing(12);
    empty->addStretch(1);
    auto* emptySymbol = new QLabel(checklistSymbol, m_emptyState);
    QFont large = emptySymbol->font();
    large.setPointSizeF(36);
    emptySymbol->setFont(large);
    emptySymbol->setAlignment(Qt::AlignCenter);
    setTextColor(emptySymbol, secondaryTextColor(palette(), 0.3));
    empty->addWidget(emptySymbol);
    auto* emptyText = new QLabel(L10n::tasksNoTasks(), m_emptyState);
    emptyText->setTextFormat(Qt::PlainText);
    emptyText->setAlignment(Qt::AlignCenter);
    setTextColor(emptyText, secondaryTextColor(palette()));
    empty->addWidget(emptyText);
    empty->addStretch(1);
    m_body->addWidget(m_emptyState);

    auto* scroll = new QScrollArea(m_body);
    m_sectionsScroll = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sectionsPage = new QWidget(scroll);
    auto* sections = new QVBoxLayout(m_sectionsPage);
    sections->setContentsMargins(8, 4, 8, 4);
    sections->setSpacing(2);
    for (Section& section : m_sections) {
        section.header = new TaskSectionHeaderView(sectionTitle(section.status), section.isExpanded, m_sectionsPage);
        // The callbacks keep the status by value and look the section up again when they run,
        // rather than holding the loop's reference.
        const TaskStatus status = section.status;
        section.header->onExpandedChanged = [this, status](bool expanded) { setSectionExpanded(status, expanded); };
        section.header->onClear = [this, status] { clearSection(status); };
        sections->addWidget(section.header);

        section.rowsContainer = new QWidget(m_sectionsPage);
        section.rowsLayout = new QVBoxLayout(section.rowsContainer);
        section.rowsLayout->setContentsMargins(8, 0, 0, 4);
        section.rowsLayout->setSpacing(2);
        // A collapsed section hides only this container; refresh still creates and updates the
        // rows inside it.
        section.rowsContainer->setVisible(section.isExpanded);
        sections->addWidget(section.rowsContainer);
    }
    // Takes the spare height, so that short lists stay at the top.
    sections->addStretch(1);
    scroll->setWidget(m_sectionsPage);
    m_body->addWidget(scroll);

    Section& pending = section(TaskStatus::Pending);
    // A child of the rows container but not part of its layout: showDropIndicator places it by
    // hand, in the same coordinates as the rows' geometry.
    m_dropIndicator = new QFrame(pending.rowsContainer);
    m_dropIndicator->setFixedHeight(2);
    m_dropIndicator->setAutoFillBackground(true);
    QPalette indicatorPalette = m_dropIndicator->palette();
    indicatorPalette.setColor(QPalette::Window, palette().color(QPalette::Highlight));
    m_dropIndicator->setPalette(indicatorPalette);
    m_dropIndicator->hide();

    layout->addWidget(m_body, 1);
}

void TaskListView::buildNewTaskRow(QVBoxLayout* layout)
{
    m_newTaskRow = new QWidget(this);
    m_newTaskRow->setAutoFillBackground(true);
    m_newTaskRow->setBackgroundRole(QPalette::Window);
    // Lets eventFilter pass a press beside the field on to the field.
    m_newTaskRow->installEventFilter(this);
    auto* row = new QHBoxLayout(m_newTaskRow);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);

    m_addButton = new QToolButton(m_newTaskRow);
    m_addButton->setAutoRaise(true);
    m_addButton->setText(QStringLiteral("\u2295"));
    QFont symbolFont = m_addButton->font();
    symbolFont.setPointSizeF(14);
    m_addButton->setFont(symbolFont);
    // A click on the button leaves the keyboard focus where it is, so the field does not lose it
    // on the way to addEntry.
    m_addButton->setFocusPolicy(Qt::NoFocus);
    m_addButton->setCursor(Qt::PointingHandCursor);
    connect(m_addButton, &QToolButton::clicked, this, &TaskListView::addEntry);
    row->addWidget(m_addButton);

    m_newTaskField = new QLineEdit(m_newTaskRow);
    m_newTaskField->setFrame(false);
    m_newTaskField->setPlaceholderText(L10n::tasksNewPlaceholder());
    m_newTaskField->installEventFilter(this);
    connect(m_newTaskField, &QLineEdit::returnPressed, this, &TaskListView::addEntry);
    row->addWidget(m_newTaskField, 1);

    m_returnHint = new QLabel(QStringLiteral("\u23CE"), m_newTaskRow);
    setTextColor(m_returnHint, secondaryTextColor(palette(), 0.5));
    row->addWidget(m_returnHint);

    layout->addWidget(m_newTaskRow);
    // Sets the unfocused look. It uses the button, the field and the hint, so all three must exist
    // by now.
    updateInputDecorations();
}

// The raw value is used directly as the array index, so it has to lie within 0 to 2.
TaskListView::Section& TaskListView::section(TaskStatus status)
{
    return m_sections[static_cast<std::size_t>(rawValue(status))];
}

const TaskListView::Section& TaskListView::section(TaskStatus status) const
{
    return m_sections[static_cast<std::size_t>(rawValue(status))];
}

QList<TaskRowView*> TaskListView::rows(TaskStatus status) const
{
    return section(status).rows;
}

TaskSectionHeaderView* TaskListView::sectionHeader(TaskStatus status) const
{
    return section(status).header;
}

bool TaskListView::isSectionExpanded(TaskStatus status) const
{
    return section(status).isExpanded;
}

bool TaskListView::isShowingEmptyState() const
{
    return m_body->currentWidget() == m_emptyState;
}

// Matches the rows to the store, section by section. With rows A, B, C and tasks C, A, D, the rows
// of C and A are reused in that order, D gets a new row and B is left over to be removed. It can
// be entered again from its own last loop, so the row lists are complete before that loop starts.
void TaskListView::refresh()
{
    const QList<TaskItem> tasks = m_store ? m_store->tasks() : QList<TaskItem> {};
    const int pendingCount = m_store ? m_store->pendingCount() : 0;
    m_badge->setVisible(pendingCount > 0);
    m_badge->setText(QString::number(pendingCount));
    // Decided on the tasks of every status: a list holding only verified ones still shows the
    // sections.
    m_body->setCurrentWidget(tasks.isEmpty() ? m_emptyState : static_cast<QWidget*>(m_sectionsScroll));

    // A row keeps its editing state while its task stays in the same section; a task that
    // changed section gets a fresh row there.
    QList<TaskRowView*> leaving;
    for (Section& section : m_sections) {
        // The pending order made here is the one that drop positions and the offsets given to
        // movePendingTasks count in.
        const QList<TaskItem> shown = section.status == TaskStatus::Pending ? pendingTasksByPriority(tasks)
                                                                            : tasksWithStatus(tasks, section.status);
        QHash<QUuid, TaskRowView*> existing;
        for (TaskRowView* row : section.rows)
            existing.insert(row->task().id, row);

        QList<TaskRowView*> rows;
        for (const TaskItem& task : shown) {
            // Taking the row out of the map means that what remains afterwards are the rows whose
            // task is no longer in this section.
            TaskRowView* row = existing.take(task.id);
            if (row)
                row->setTask(task);
            else
                row = makeRow(task, section.status);
            rows.append(row);
        }
        for (TaskRowView* row : std::as_const(existing)) {
            section.rowsLayout->removeWidget(row);
            leaving.append(row);
        }
        // Taking a widget out of a layout does not destroy it, so a reused row moves to its new
        // place with its state intact. In a collapsed section show() has no visible effect, as the
        // container stays hidden.
        for (int index = 0; index < rows.size(); ++index) {
            section.rowsLayout->removeWidget(rows.at(index));
            section.rowsLayout->insertWidget(index, rows.at(index));
            rows.at(index)->show();
        }
        section.rows = rows;
        section.header->setCount(static_cast<int>(rows.size()));
    }

    // Only now, with every section consistent: a row that goes away commits its open notes
    // editor, which may change the store and come back here.
    for (TaskRowView* row : leaving) {
        // Hidden at once, because the deletion below waits for the event loop.
        row->hide();
        // A drag of this row ends here. The guarded pointer would clear itself only at the
        // deletion, and until then a move or release could still act on a row that has left the
        // list.
        if (m_pressedRow == row) {
            m_pressedRow.clear();
            m_isDragging = false;
            m_dropIndicator->hide();
        }
        row->finishEditing();
        // Not deleted directly: this may be running inside one of the row's own callbacks, such as
        // onDelete, whose store call led here.
        row->deleteLater();
    }
}

// The store callbacks hold the task's id and a guarded pointer to the store, so they stay valid
// when setTask gives the row new content and do nothing once the store is gone.
TaskRowView* TaskListView::makeRow(const TaskItem& task, TaskStatus sectionStatus)
{
    Section& target = section(sectionStatus);
    auto* row = new TaskRowView(task, target.rowsContainer);
    const QUuid id = task.id;
    QPointer<TaskStore> store = m_store;
    row->onToggle = [store, id] {
        if (store)
            store->cycleStatus(id);
    };
    row->onDelete = [store, id] {
        if (store)
            store->deleteTask(id);
    };
    row->onUpdateTitle = [store, id](const QString& title) {
        if (store)
            store->updateTitle(id, title);
    };
    row->onSetPriority = [store, id](TaskPriority priority) {
        if (store)
            store->setPriority(id, priority);
    };
    row->onUpdateNotes = [store, id](const std::optional<QString>& notes) {
        if (store)
            store->updateNotes(id, notes);
    };
    if (m_onRunTask) {
        // Reads the task from the row at the time of the call, so the host gets its latest content
        // and not the one the row was made with.
        row->onRun = [this, row] {
            if (m_onRunTask)
                m_onRunTask(row->task());
        };
    }
    // Only open tasks can be dragged. Deciding it once is enough, since a row never moves to
    // another section.
    if (sectionStatus == TaskStatus::Pending)
        row->installEventFilter(this);
    return row;
}

void TaskListView::addEntry()
{
    const QString title = trimSpacesAndTabs(m_newTaskField->text());
    if (title.isEmpty())
        return;
    if (m_store)
        m_store->addTask(title);
    // An accepted title empties the field and the focus returns to it, so that several tasks can
    // be entered in a row. A blank entry leaves the field as it was.
    m_newTaskField->clear();
    m_newTaskField->setFocus(Qt::OtherFocusReason);
}

void TaskListView::setSectionExpanded(TaskStatus status, bool expanded)
{
    Section& target = section(status);
    if (target.isExpanded == expanded)
        return;
    // Stored before the header is told: should the header report the change back through
    // onExpandedChanged, the comparison above ends the round.
    target.isExpanded = expanded;
    target.header->setExpanded(expanded);
    target.rowsContainer->setVisible(expanded);
    if (!expanded) {
        for (TaskRowView* row : target.rows)
            row->finishEditing();
    }
}

void TaskListView::clearSection(TaskStatus status)
{
    if (m_store)
        m_store->clearTasks(status);
}

// Only asks the store; the rows take their new order in refresh.
void TaskListView::movePendingTasks(const QList<int>& offsets, int destination)
{
    if (m_store)
        m_store->movePendingTasks(offsets, destination);
}

void TaskListView::updateInputDecorations()
{
    const bool focused = m_newTaskField->hasFocus();
    setTextColor(m_addButton, focused ? palette().color(QPalette::Highlight) : secondaryTextColor(palette()));
    m_returnHint->setVisible(focused);
}

bool TaskListView::eventFilter(QObject* watched, QEvent* event)
{
    // The focus has already moved when these events arrive, so hasFocus() gives the new state. The
    // event is not consumed, as the field needs it too.
    if (watched == m_newTaskField && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        updateInputDecorations();
        return QWidget::eventFilter(watched, event);
    }
    if (watched == m_newTaskRow && event->type() == QEvent::MouseButtonPress) {
        m_newTaskField->setFocus(Qt::MouseFocusReason);
        // Not consumed: the press only moves the focus and then takes its normal course.
        return false;
    }
    // The list check leaves out a row that refresh has removed but that is not deleted yet.
    if (auto* row = qobject_cast<TaskRowView*>(watched); row && section(TaskStatus::Pending).rows.contains(row))
        return handlePendingRowMouse(row, event);
    return QWidget::eventFilter(watched, event);
}

// Follows one left-button gesture: the press notes the row, a move beyond the drag distance turns
// it into a drag, and the release asks for the move. Returning true keeps the event from the row
// itself.
bool TaskListView::handlePendingRowMouse(TaskRowView* row, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        m_pressedRow = row;
        // Kept in global coordinates, which do not depend on where the row lies when the moves
        // arrive.
        m_pressPosition = mouse->globalPosition().toPoint();
        m_isDragging = false;
        event->accept();
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_pressedRow)
            return false;
        const QPoint position = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        // With a drag distance of 10, a move by (4, 3) counts 7 and is still a click, while (6, 5)
        // counts 11 and starts the drag. Once started, going back near the press position does not
        // end it.
        if (!m_isDragging && (position - m_pressPosition).manhattanLength() < QApplication::startDragDistance())
            return true;
        if (!m_isDragging) {
            m_isDragging = true;
            m_pressedRow->setCursor(Qt::ClosedHandCursor);
        }
        showDropIndicator(dropPosition(position));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!m_pressedRow)
            return false;
        // The gesture is cleared before the store is asked, because that may bring on a refresh,
        // which looks at the same state.
        TaskRowView* dragged = m_pressedRow;
        const bool wasDragging = m_isDragging;
        m_pressedRow.clear();
        m_isDragging = false;
        m_dropIndicator->hide();
        dragged->unsetCursor();
        // A plain click: the row gets the release itself.
        if (!wasDragging)
            return false;
        const int from = static_cast<int>(section(TaskStatus::Pending).rows.indexOf(dragged));
        // Worked out while the rows still lie in the order that `from` counts in. The dragged row
        // is counted too: the first of three rows dropped below the last gives from 0 and
        // destination 3.
        const int destination = dropPosition(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        if (from >= 0)
            movePendingTasks({ from }, destination);
        return true;
    }
    default:
        return false;
    }
}

// Gives the gap a drop falls into, from 0 (before the first row) to the number of rows (after the
// last). The middle of a row divides the two gaps beside it: with 20-pixel rows at 0 and 22 the
// middles are 9 and 31, so y 15 gives 1 and y 40 gives 2. An empty section gives 0.
int TaskListView::dropPosition(const QPoint& globalPosition) const
{
    const Section& pending = section(TaskStatus::Pending);
    // Row geometry is relative to this container, and mapping into it also accounts for the scroll
    // position.
    const int y = pending.rowsContainer->mapFromGlobal(globalPosition).y();
    for (int index = 0; index < pending.rows.size(); ++index) {
        if (y < pending.rows.at(index)->geometry().center().y())
            return index;
    }
    return static_cast<int>(pending.rows.size());
}

// Draws the line in the gap dropPosition chose. Before a row whose top is 22 it starts at 21,
// within the spacing; before a first row at 0 it would start at -1, which is raised to 0 to keep
// it inside the container.
void TaskListView::showDropIndicator(int position)
{
    const Section& pending = section(TaskStatus::Pending);
    int y = 0;
    if (pending.rows.isEmpty())
        y = 0;
    else if (position < pending.rows.size())
        y = pending.rows.at(position)->geometry().top() - 1;
    else
        y = pending.rows.last()->geometry().bottom() + 1;
    m_dropIndicator->setGeometry(0, std::max(0, y), pending.rowsContainer->width(), 2);
    // Rows made after the indicator are stacked above it, so it is brought to the front each time.
    m_dropIndicator->raise();
    m_dropIndicator->show();
}

} // namespace zelvio
