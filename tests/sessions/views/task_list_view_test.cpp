// The task list offscreen over a real store and task file: adding, sections and counts,
// clearing, priority order, dragging open tasks, handing a task to the agent, and its rules
// in a dark palette.

#include "sessions/views/task_list_view.h"

#include "sessions/tasks/task_file.h"
#include "sessions/tasks/task_run_prompt.h"
#include "sessions/tasks/task_store.h"
#include "sessions/views/task_row_view.h"
#include "sessions/views/task_section_header_view.h"
#include "sessions/views/task_status_button.h"
#include "contrast_check.h"
#include "test_support.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// Titles in the order the view lists its rows, which can differ from the order in the store.
QStringList titlesOf(const QList<TaskRowView*>& rows)
{
    QStringList titles;
    for (const TaskRowView* row : rows)
        titles << row->task().title;
    return titles;
}

// Titles in stored order, for tasks from the store or from its file.
QStringList titlesOf(const QList<TaskItem>& tasks)
{
    QStringList titles;
    for (const TaskItem& task : tasks)
        titles << task.title;
    return titles;
}

// Runs a context menu entry without opening the menu. The gtest assertion inside needs a void
// function, and on failure it leaves only this helper, not the test that called it.
void triggerMenuEntry(TaskRowView* row, const QString& name)
{
    // Built without a parent, so the `unique_ptr` is its sole owner.
    std::unique_ptr<QMenu> menu(row->buildContextMenu(nullptr));
    QAction* action = menu->findChild<QAction*>(name);
    ASSERT_NE(action, nullptr) << qPrintable(name);
    action->trigger();
}

// Returns the first row with that title, or null if there is none. Callers use the result
// directly, so the title must be in the list they pass.
TaskRowView* rowTitled(const QList<TaskRowView*>& rows, const QString& title)
{
    for (TaskRowView* row : rows) {
        if (row->task().title == title)
            return row;
    }
    return nullptr;
}

// Each test gets its own project directory and a store on it. The view is created only when a test
// calls `show`, so tasks and options can be set up first, and a test may destroy it early.
class TaskListViewTest : public ::testing::Test {
protected:
    QString project = test::makeTempDir(QStringLiteral("project"));
    // Initialised from `project`, so it has to stay below it.
    TaskStore store { project, QUuid::createUuid() };
    QList<TaskItem> runRequests;
    // Last of the members, so it is destroyed first. A view that goes away can still write open
    // notes to the store, and its run callback appends to `runRequests`; both must still exist
    // then.
    std::unique_ptr<TaskListView> view;

    // With `withRun` false the callback stays an empty `std::function`, which is how the view
    // learns that its host cannot run tasks.
    void show(bool withRun = true)
    {
        std::function<void(const TaskItem&)> onRun;
        if (withRun)
            onRun = [this](const TaskItem& task) { runRequests << task; };
        view = std::make_unique<TaskListView>(&store, onRun);
        view->resize(420, 640);
        view->show();
        view->activateWindow();
        // A widget has keyboard focus only in the active window, so the focus checks and typed
        // keys depend on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }

    // Reads the tasks back from disk instead of asking the store, so a change that stayed in
    // memory is noticed. A file that cannot be opened or decoded gives an empty list, the same
    // result as a file without tasks.
    QList<TaskItem> fileTasks() const
    {
        QFile file(store.filePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const auto tasks = TaskFile::decode(file.readAll());
        return tasks.ok() ? tasks.value() : QList<TaskItem> {};
    }

    // Types after whatever the field already holds, so the field should be empty before the call.
    void addThroughField(const QString& text)
    {
        view->newTaskField()->setFocus();
        QTest::keyClicks(view->newTaskField(), text);
        QTest::keyClick(view->newTaskField(), Qt::Key_Return);
    }
};

TEST_F(TaskListViewTest, AddingFromTheFieldTrimsKeepsFocusAndIgnoresBlankEntries)
{
    show();
    addThroughField(QStringLiteral("  Buy milk\t "));
    EXPECT_EQ(titlesOf(store.tasks()), QStringList { "Buy milk" });
    EXPECT_EQ(titlesOf(fileTasks()), QStringList { "Buy milk" });
    EXPECT_TRUE(view->newTaskField()->text().isEmpty());
    EXPECT_TRUE(view->newTaskField()->hasFocus());

    addThroughField(QStringLiteral("   "));
    EXPECT_EQ(store.tasks().size(), 1);
    // A rejected entry stays in the field. That is why the next step replaces it with `setText`
    // instead of typing after it.
    EXPECT_EQ(view->newTaskField()->text(), QStringLiteral("   "));

    view->newTaskField()->setText(QStringLiteral("Second"));
    QTest::mouseClick(view->addButton(), Qt::LeftButton);
    EXPECT_EQ(titlesOf(view->rows(TaskStatus::Pending)), (QStringList { "Buy milk", "Second" }));
    EXPECT_EQ(view->pendingBadge()->text(), QStringLiteral("2"));
    // The click was on the button, but the focus is back in the field, ready for the next task.
    EXPECT_TRUE(view->newTaskField()->hasFocus());
}

TEST_F(TaskListViewTest, EmptyStateSectionsCountsAndClearButtons)
{
    show();
    EXPECT_TRUE(view->isShowingEmptyState());
    EXPECT_FALSE(view->pendingBadge()->isVisible());

    store.addTask(QStringLiteral("only"));
    // One step of the cycle takes a pending task to Done. The list is then not empty although
    // nothing is pending, so the empty state and the badge must be decided separately.
    store.cycleStatus(store.tasks().first().id);
    EXPECT_FALSE(view->isShowingEmptyState());
    EXPECT_FALSE(view->pendingBadge()->isVisible());

    struct Expect {
        TaskStatus status;
        int count;
        bool expanded;
    };
    // All three headers show even at a count of zero. Pending and Done start open and Verified
    // starts collapsed, while the clear button depends on the count alone.
    for (const Expect& e : { Expect { TaskStatus::Pending, 0, true }, Expect { TaskStatus::Done, 1, true },
                             Expect { TaskStatus::Verified, 0, false } }) {
        TaskSectionHeaderView* header = view->sectionHeader(e.status);
        EXPECT_TRUE(header->isVisible()) << rawValue(e.status);
        EXPECT_EQ(header->countLabel()->text(), QString::number(e.count)) << rawValue(e.status);
        EXPECT_EQ(header->clearButton()->isVisible(), e.count > 0) << rawValue(e.status);
        EXPECT_EQ(view->isSectionExpanded(e.status), e.expanded) << rawValue(e.status);
        EXPECT_EQ(view->rows(e.status).size(), e.count) << rawValue(e.status);
    }

    // The verified section shows its count while collapsed and opens with a click on its header.
    store.cycleStatus(store.tasks().first().id);
    // The second step of the cycle has taken the task from Done to Verified.
    TaskSectionHeaderView* verified = view->sectionHeader(TaskStatus::Verified);
    EXPECT_EQ(verified->countLabel()->text(), QStringLiteral("1"));
    // The row exists while its section is collapsed; it is only hidden. So `rows` counts tasks,
    // not what can be seen.
    EXPECT_FALSE(view->rows(TaskStatus::Verified).first()->isVisible());
    QTest::mouseClick(verified, Qt::LeftButton, {}, verified->titleLabel()->geometry().center());
    EXPECT_TRUE(view->isSectionExpanded(TaskStatus::Verified));
    EXPECT_TRUE(view->rows(TaskStatus::Verified).first()->isVisible());
    EXPECT_EQ(verified->chevronRotation(), 90);
}

TEST_F(TaskListViewTest, ClearButtonEmptiesItsSectionAtOnce)
{
    show();
    for (const char* title : { "a", "b", "c" })
        store.addTask(QString::fromLatin1(title));
    // Tasks are stored in the order they were added, so index 2 is "c". As Done it has to survive
    // the clearing of the pending section.
    store.cycleStatus(store.tasks().at(2).id);

    // The pointer is used again after the clearing: the button is hidden with its section's last
    // row, not deleted.
    QToolButton* clear = view->sectionHeader(TaskStatus::Pending)->clearButton();
    ASSERT_TRUE(clear->isVisible());
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(titlesOf(store.tasks()), QStringList { "c" });
    EXPECT_TRUE(view->rows(TaskStatus::Pending).isEmpty());
    EXPECT_FALSE(clear->isVisible());
    // The file is checked too, as the clearing must be saved at once.
    EXPECT_EQ(titlesOf(fileTasks()), QStringList { "c" });
}

TEST_F(TaskListViewTest, OpenTasksFollowPriorityAndStatusClicksMoveRowsBetweenSections)
{
    show();
    for (const char* title : { "A", "B", "C" })
        store.addTask(QString::fromLatin1(title));

    // Rows are looked up by title each time, because every priority change may move them.
    triggerMenuEntry(rowTitled(view->rows(TaskStatus::Pending), "C"), QStringLiteral("priority1"));
    EXPECT_EQ(titlesOf(view->rows(TaskStatus::Pending)), (QStringList { "C", "A", "B" }));
    // Priority 2 puts B below C, which has priority 1, and above A, which has none.
    triggerMenuEntry(rowTitled(view->rows(TaskStatus::Pending), "B"), QStringLiteral("priority2"));
    EXPECT_EQ(titlesOf(view->rows(TaskStatus::Pending)), (QStringList { "C", "B", "A" }));

    // A new task has no priority: it goes below every flagged one.
    store.addTask(QStringLiteral("D"));
    EXPECT_EQ(titlesOf(view->rows(TaskStatus::Pending)), (QStringList { "C", "B", "A", "D" }));

    // Clicking the status button moves the task one step along the cycle, here from Pending to
    // Done.
    QTest::mouseClick(rowTitled(view->rows(TaskStatus::Pending), "C")->statusButton(), Qt::LeftButton);
    EXPECT_EQ(titlesOf(view->rows(TaskStatus::Pending)), (QStringList { "B", "A", "D" }));
    EXPECT_EQ(titlesOf(view->rows(TaskStatus::Done)), QStringList { "C" });
    EXPECT_EQ(view->pendingBadge()->text(), QStringLiteral("3"));
    // Index 2 is still C, third as added: sorting by priority changes what the view shows, not the
    // order in the file.
    EXPECT_EQ(fileTasks().at(2).status, TaskStatus::Done);
}

TEST_F(TaskListViewTest, DraggingAnOpenTaskReordersWithinItsPriorityGroup)
{
    show();
    for (const char* title : { "A", "B", "C", "D" })
        store.addTask(QString::fromLatin1(title));
    // A and B form the high group, C and D the group without a priority.
    store.setPriority(store.tasks().at(0).id, TaskPriority::High);
    store.setPriority(store.tasks().at(1).id, TaskPriority::High);
    // Lets the layout place the rows, since the drags below are aimed by their positions.
    QCoreApplication::processEvents();

    // Drags one row by its title and drops it just inside the top edge of another, which means
    // above that row.
    const auto drag = [](TaskRowView* from, TaskRowView* onto) {
        QWidget* grip = from->titleLabel();
        const QPoint start = grip->rect().center();
        // QTest takes positions relative to the widget that receives the event. The target is
        // therefore mapped from the other row to the screen and back into the grip.
        const QPoint target = grip->mapFromGlobal(onto->mapToGlobal(QPoint(onto->width() / 2, 1)));
        QTest::mousePress(grip, Qt::LeftButton, {}, start);
        // A first short move begins the drag; the second goes to the target.
        QTest::mouseMove(grip, start + QPoint(0, 10));
        QTest::mouseMove(grip, target);
        QTest::mouseRelease(grip, Qt::LeftButton, {}, target);
    };

    QList<TaskRowView*> rows = view->rows(TaskStatus::Pending);
    drag(rows.at(3), rows.at(0)); // D to the top
    // The store puts D first, but the view still sorts by priority, so D only rises to the top of
    // its own group: above C, below A and B.
    EXPECT_EQ(titlesOf(store.tasks()), (QStringList { "D", "A", "B", "C" }));
    EXPECT_EQ(titlesOf(view->rows(TaskStatus::Pending)), (QStringList { "A", "B", "D", "C" }));

    // Read again, because the first drag changed the order and the old list no longer matches it.
    rows = view->rows(TaskStatus::Pending);
    drag(rows.at(1), rows.at(0)); // B above A, within its group
    EXPECT_EQ(titlesOf(view->rows(TaskStatus::Pending)), (QStringList { "B", "A", "D", "C" }));
    // The move stores the open tasks in the order shown.
    EXPECT_EQ(titlesOf(fileTasks()), (QStringList { "B", "A", "D", "C" }));

    // A press without movement is no drag, and done rows cannot be dragged.
    store.cycleStatus(store.tasks().at(0).id);
    // B and A, the first two stored, are now Done, which leaves D and C open.
    store.cycleStatus(store.tasks().at(1).id);
    const QStringList before = titlesOf(store.tasks());
    TaskRowView* done = view->rows(TaskStatus::Done).last();
    // Aimed at an open row, so that a drag which did start would change the stored order.
    drag(done, view->rows(TaskStatus::Pending).first());
    QTest::mouseClick(view->rows(TaskStatus::Pending).last()->titleLabel(), Qt::LeftButton);
    EXPECT_EQ(titlesOf(store.tasks()), before);
}

TEST_F(TaskListViewTest, RunHandsTheShownTaskToTheHostAndTheRowShowsItRunning)
{
    show();
    store.addTask(QStringLiteral("Fix login"));
    // Notes are added so that the request and the prompt can be checked for more than the title.
    store.updateNotes(store.tasks().first().id, QStringLiteral("see /login"));
    triggerMenuEntry(view->rows(TaskStatus::Pending).first(), QStringLiteral("runTask"));
    ASSERT_EQ(runRequests.size(), 1);
    // Compares the whole task, so the host must receive the notes as they are now and not as they
    // were when the row was made.
    EXPECT_EQ(runRequests.first(), store.tasks().first());

    // What the session's Tasks tab does with it.
    QStringList prompts;
    // `runTask` hands the prompt to the callback and marks the task as running in the store; the
    // row's spinner follows from that mark.
    runTask(store, runRequests.first(), [&](const QString& prompt) { prompts << prompt; });
    EXPECT_EQ(prompts, QStringList { "Execute the following task:\n\nTask: Fix login\n\nContext:\nsee /login\n\n"
                                     "When done, provide a brief summary of what was accomplished and how to test/verify it." });
    EXPECT_TRUE(view->rows(TaskStatus::Pending).first()->statusButton()->isShowingSpinner());

    QTest::mouseClick(view->rows(TaskStatus::Pending).first()->statusButton(), Qt::LeftButton);
    // Moving the task on to Done also ends its running state.
    EXPECT_FALSE(view->rows(TaskStatus::Done).first()->statusButton()->isShowingSpinner());
}

TEST_F(TaskListViewTest, WithoutARunCallbackNoRowOffersRun)
{
    show(false);
    store.addTask(QStringLiteral("a"));
    std::unique_ptr<QMenu> menu(view->rows(TaskStatus::Pending).first()->buildContextMenu(nullptr));
    // The entry is left out altogether, not just disabled.
    EXPECT_EQ(menu->findChild<QAction*>(QStringLiteral("runTask")), nullptr);
    // Shows that the menu was built and its entries can be found by name, so the null above means
    // a missing entry and not an empty menu.
    EXPECT_NE(menu->findChild<QAction*>(QStringLiteral("deleteTask")), nullptr);
    menu->findChild<QAction*>(QStringLiteral("deleteTask"))->trigger();
    EXPECT_TRUE(store.tasks().isEmpty());
    EXPECT_TRUE(view->isShowingEmptyState());
}

TEST_F(TaskListViewTest, RowsKeepTheirEditingAcrossChangesAndCommitNotesWhenTheyGo)
{
    show();
    store.addTask(QStringLiteral("keep editing"));
    TaskRowView* row = view->rows(TaskStatus::Pending).first();
    row->startEditingTitle();
    store.addTask(QStringLiteral("another"));
    // The same widget, not a new one with the same task: the open title editor lives in the row,
    // so rebuilding the rows would lose it.
    EXPECT_EQ(view->rows(TaskStatus::Pending).first(), row);
    EXPECT_TRUE(row->isEditingTitle());

    // Notes typed into a row whose task changes section are not lost.
    row->addNote();
    QTest::keyClicks(row->notesEditor(), QStringLiteral("typed notes"));
    // Moves the task to another section while its notes are still being typed. From here on the
    // test asks the store instead of `row`, which may be gone.
    store.cycleStatus(row->task().id);
    EXPECT_EQ(store.tasks().first().notes, QStringLiteral("typed notes"));
    // The title editor was opened but nothing was typed, so the title must come through unchanged.
    EXPECT_EQ(store.tasks().first().title, QStringLiteral("keep editing"));
    EXPECT_EQ(fileTasks().first().notes, QStringLiteral("typed notes"));

    // Nor when the view itself goes away.
    TaskRowView* other = view->rows(TaskStatus::Pending).first();
    other->addNote();
    QTest::keyClicks(other->notesEditor(), QStringLiteral("last words"));
    // Destroys the view with the editor still open. The store outlives it and must have received
    // the text by the time this returns.
    view.reset();
    EXPECT_EQ(store.tasks().last().notes, QStringLiteral("last words"));
}

} // namespace

TEST_F(TaskListViewTest, TheRulesAreFaintLinesInADarkPaletteNotText)
{
    QPalette dark;
    const QColor window(0x1e, 0x1e, 0x1e);
    const QColor text(0xe8, 0xe8, 0xea);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::Base, QColor(0x26, 0x26, 0x28));
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Text, text);
    // White stands out from the window even more than the text does, so a rule drawn in this role
    // would fail the upper limit below.
    dark.setColor(QPalette::Light, Qt::white);
    dark.setColor(QPalette::Mid, QColor(0x78, 0x78, 0x7e));
    dark.setColor(QPalette::Dark, QColor(0x15, 0x15, 0x15));
    show();
    // Set after the view is shown, so the rules have to follow a palette change and not just the
    // palette they were created with.
    view->setPalette(dark);
    QApplication::processEvents();
    const QImage picture = view->grab().toImage();
    const qreal scale = picture.devicePixelRatio();
    int rules = 0;
    // Labels and other widgets are frames too, so the shape picks out the rules. Hidden ones are
    // skipped, as the picture has something else at their place.
    for (QFrame* frame : view->findChildren<QFrame*>()) {
        if (frame->frameShape() != QFrame::HLine || !frame->isVisible())
            continue;
        ++rules;
        // The image is in device pixels and the frame in logical ones: at a ratio of 2, the point
        // (10, 20) is read at (20, 40).
        const QPoint middle = frame->mapTo(view.get(), frame->rect().center()) * scale;
        const QColor drawn = picture.pixelColor(middle);
        // The lower limit catches a rule that blends into the window, the upper one a rule nearly
        // as strong as text.
        EXPECT_GT(test::contrastRatio(drawn, window), 1.2) << "a rule that shows";
        EXPECT_LT(test::contrastRatio(drawn, window), test::contrastRatio(text, window) / 2)
            << "a line, not a stroke of text colour: " << drawn.name().toStdString();
    }
    // Without this count the loop would also pass if it found no rule at all.
    EXPECT_EQ(rules, 2) << "under the header and above the new-task row";
}
