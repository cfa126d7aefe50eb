// One task row, offscreen, with its callbacks recorded: editing the title and notes, the
// context menu by status, and notes and titles from outside shown as plain text.

#include "sessions/views/task_row_view.h"

#include "sessions/views/task_menu.h"
#include "sessions/views/task_note_text.h"
#include "sessions/views/task_status_button.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// Drives one task row with simulated clicks and keys and checks what it shows and what its
// callbacks report. Fixture tests either call show() once, which builds the row in a real window
// and records its callbacks in lists, or build a bare view of their own. The row reports edits but
// does not apply them: it keeps showing its old task until setTask() hands it a new one, so tests
// play the owner's part. Displayed notes are HTML, which tests parse back through a QTextDocument
// to compare what a user would read. The last test calls the notes-to-HTML function directly,
// without a row.
TaskItem makeTask(TaskStatus status = TaskStatus::Pending, std::optional<QString> notes = std::nullopt)
{
    TaskItem task;
    task.id = QUuid::createUuid();
    task.title = QStringLiteral("Original title");
    task.status = status;
    task.notes = std::move(notes);
    return task;
}

// Keeps the menu's order and skips separators and other unnamed actions. Only the top level is
// listed, so the priority submenu counts as one entry.
QStringList actionNames(QMenu* menu)
{
    QStringList names;
    for (QAction* action : menu->actions()) {
        if (!action->objectName().isEmpty())
            names << action->objectName();
    }
    return names;
}

// findChild() searches nested children too and returns null when no action has that object name.
QAction* findAction(QMenu* menu, const QString& name)
{
    return menu->findChild<QAction*>(name);
}

// A row inside a window with a second field to click away to, recording every callback.
class TaskRowTest : public ::testing::Test {
protected:
    // Must stay declared before the row. Members are destroyed in reverse order, so the row goes
    // first and detaches itself from its parent; the other way round, the window would delete the
    // row as its child and the unique_ptr would delete it again.
    QWidget window;
    // Owned by the window through its parent, so it is never deleted here.
    QLineEdit* elsewhere = nullptr;
    std::unique_ptr<TaskRowView> row;
    QStringList titles;
    // One entry for each callback. An entry without a value means the notes were removed, which
    // differs from an empty list, where nothing was reported.
    QList<std::optional<QString>> notes;
    QList<TaskPriority> priorities;
    QList<QUrl> opened;
    int toggles = 0;
    int runs = 0;

    // Call at most once in a test: a widget that already has a layout does not accept a second
    // one.
    void show(const TaskItem& task)
    {
        auto* layout = new QVBoxLayout(&window);
        row = std::make_unique<TaskRowView>(task, &window);
        elsewhere = new QLineEdit(&window);
        layout->addWidget(row.get());
        layout->addWidget(elsewhere);
        row->onUpdateTitle = [this](const QString& title) { titles << title; };
        row->onUpdateNotes = [this](const std::optional<QString>& text) { notes << text; };
        row->onSetPriority = [this](TaskPriority priority) { priorities << priority; };
        row->onToggle = [this] { ++toggles; };
        row->onOpenLink = [this](const QUrl& url) { opened << url; };
        window.resize(360, 240);
        window.show();
        window.activateWindow();
        // A widget has keyboard focus only in the active window. The focus checks, and the edits
        // that end when focus moves on, would fail without this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

// Return commits the trimmed text if it is neither blank nor the current title, while Escape drops
// it. All cases share one row, which works because a commit is only reported and the next case
// starts from the same title.
TEST_F(TaskRowTest, TitleEditingCommitsOnlyAChangedNonBlankTitle)
{
    struct Case {
        const char* name;
        const char* typed;
        Qt::Key key;
        // Titles the callback should have received; an empty list means it must not be called.
        QStringList stored;
    };
    const Case cases[] = {
        { "new title", "Renamed", Qt::Key_Return, { "Renamed" } },
        { "spaces and tabs trimmed", "  Padded\t ", Qt::Key_Return, { "Padded" } },
        { "only spaces", "   ", Qt::Key_Return, {} },
        { "unchanged", "Original title", Qt::Key_Return, {} },
        { "escape keeps the old title", "Something else", Qt::Key_Escape, {} },
    };
    show(makeTask());
    for (const Case& c : cases) {
        titles.clear();
        QTest::mouseDClick(row->titleLabel(), Qt::LeftButton);
        ASSERT_TRUE(row->isEditingTitle()) << c.name;
        EXPECT_TRUE(row->titleEditor()->hasFocus()) << c.name;
        // Holds even after the "Renamed" case, since the row's task was never replaced.
        EXPECT_EQ(row->titleEditor()->text(), QStringLiteral("Original title")) << c.name;
        // Without this the keys would be added to the prefilled title, and the blank and unchanged
        // cases would not test what they say.
        row->titleEditor()->clear();
        QTest::keyClicks(row->titleEditor(), QString::fromUtf8(c.typed));
        QTest::keyClick(row->titleEditor(), c.key);
        EXPECT_FALSE(row->isEditingTitle()) << c.name;
        EXPECT_FALSE(row->titleEditor()->isVisible()) << c.name;
        EXPECT_EQ(titles, c.stored) << c.name;
        // The label waits for setTask() even when a new title was just reported.
        EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("Original title")) << c.name;
    }

    // Leaving the field another way keeps it open.
    row->startEditingTitle();
    // The notes editor behaves differently: there, losing focus ends the edit and stores it.
    elsewhere->setFocus();
    EXPECT_TRUE(row->isEditingTitle());
}

// Status decides on editing, priority and run; the presence of notes decides between adding and
// deleting them. Running also needs a callback: a pending task without onRun gets no "runTask",
// and neither does a done task that has one.
TEST_F(TaskRowTest, MenuOffersEditingPriorityAndRunOnlyForOpenTasks)
{
    struct Case {
        TaskStatus status;
        std::optional<QString> notes;
        bool withRun;
        QStringList entries;
    };
    const Case cases[] = {
        { TaskStatus::Pending, std::nullopt, true, { "editTask", "priority", "addNote", "runTask", "deleteTask" } },
        { TaskStatus::Pending, QStringLiteral("n"), false, { "editTask", "priority", "deleteNote", "deleteTask" } },
        { TaskStatus::Done, std::nullopt, true, { "addNote", "deleteTask" } },
        { TaskStatus::Verified, QStringLiteral("n"), true, { "deleteNote", "deleteTask" } },
    };
    for (const Case& c : cases) {
        TaskRowView view(makeTask(c.status, c.notes));
        if (c.withRun)
            view.onRun = [] { };
        // With no parent given, the unique_ptr is the menu's only owner. It is declared after the
        // view, so the menu is destroyed first.
        std::unique_ptr<QMenu> menu(view.buildContextMenu(nullptr));
        EXPECT_EQ(actionNames(menu.get()), c.entries) << rawValue(c.status);

        QTest::mouseDClick(view.titleLabel(), Qt::LeftButton);
        // Double-clicking the title follows the same rule as the "editTask" entry.
        EXPECT_EQ(view.isEditingTitle(), c.status == TaskStatus::Pending) << rawValue(c.status);
    }
}

TEST_F(TaskRowTest, PrioritySubmenuListsHighMediumNoneAndReportsTheChoice)
{
    show(makeTask());
    std::unique_ptr<QMenu> menu(row->buildContextMenu(nullptr));
    QMenu* submenu = findAction(menu.get(), QStringLiteral("priority"))->menu();
    ASSERT_NE(submenu, nullptr);
    QStringList texts;
    for (QAction* action : submenu->actions())
        texts << action->text();
    // The third entry's text is only counted; that it means no priority is checked through the
    // callback below.
    EXPECT_EQ(texts.mid(0, 2), (QStringList { "P1", "P2" }));
    EXPECT_EQ(texts.size(), 3);
    // Positions follow the listed order: index 1 is "P2" and reports Medium, index 2 is the last
    // entry and reports None.
    submenu->actions().at(1)->trigger();
    submenu->actions().at(2)->trigger();
    EXPECT_EQ(priorities, (QList<TaskPriority> { TaskPriority::Medium, TaskPriority::None }));
}

TEST_F(TaskRowTest, NotesWithEscapedLineBreaksShowAndEditAsLines)
{
    // The doubled backslash puts a backslash and the letter n into the notes, 13 characters in
    // all, where the displayed text has 12 with one real line break.
    show(makeTask(TaskStatus::Pending, QStringLiteral("first\\nsecond")));
    QTextDocument shown;
    shown.setHtml(row->notesLabel()->text());
    EXPECT_EQ(shown.toPlainText(), QStringLiteral("first\nsecond"));

    QTest::mouseDClick(row->notesLabel(), Qt::LeftButton);
    ASSERT_TRUE(row->isEditingNotes());
    EXPECT_EQ(row->notesEditor()->toPlainText(), QStringLiteral("first\nsecond"));
    EXPECT_TRUE(row->notesEditor()->hasFocus());

    // Left unchanged, the real line break is what gets stored.
    elsewhere->setFocus();
    EXPECT_FALSE(row->isEditingNotes());
    // Reported although nothing was typed, because the editor's text with its real break differs
    // from the stored text with the two-character escape.
    EXPECT_EQ(notes, (QList<std::optional<QString>> { QStringLiteral("first\nsecond") }));
}

// The task is done, so its title can no longer be edited, but its notes still can.
TEST_F(TaskRowTest, NotesEditingStoresChangesAndRemovesClearedNotes)
{
    TaskItem task = makeTask(TaskStatus::Done, QStringLiteral("keep me"));
    show(task);

    // Unchanged: nothing stored.
    row->startEditingNotes();
    elsewhere->setFocus();
    EXPECT_TRUE(notes.isEmpty());

    // Cleared: the notes go.
    row->startEditingNotes();
    row->notesEditor()->selectAll();
    QTest::keyClick(row->notesEditor(), Qt::Key_Delete);
    // Notes of spaces alone count as cleared, so the callback gets no value rather than two
    // spaces.
    QTest::keyClicks(row->notesEditor(), QStringLiteral("  "));
    elsewhere->setFocus();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_FALSE(notes.first().has_value());

    // Added to a task without notes: Return is a line break, the text is passed untrimmed.
    task.notes.reset();
    // Plays the owner storing the removal; until now the row still held "keep me".
    row->setTask(task);
    EXPECT_FALSE(row->notesLabel()->isVisible());
    std::unique_ptr<QMenu> menu(row->buildContextMenu(nullptr));
    findAction(menu.get(), QStringLiteral("addNote"))->trigger();
    ASSERT_TRUE(row->isEditingNotes());
    QTest::keyClicks(row->notesEditor(), QStringLiteral("line one"));
    QTest::keyClick(row->notesEditor(), Qt::Key_Return);
    QTest::keyClicks(row->notesEditor(), QStringLiteral("line two "));
    EXPECT_TRUE(row->isEditingNotes());
    // Ends the edit while the editor still has focus, so the focus change further down is a second
    // chance to store the same text.
    row->finishEditing();
    ASSERT_EQ(notes.size(), 2);
    // The trailing space survives: unlike titles, notes are not trimmed.
    EXPECT_EQ(notes.last(), QStringLiteral("line one\nline two "));

    // A second end of the same editing stores nothing more.
    elsewhere->setFocus();
    EXPECT_EQ(notes.size(), 2);

    task.notes = QStringLiteral("x");
    row->setTask(task);
    // Entries are chosen when the menu is built, so the earlier menu still offers "addNote" and a
    // new one is needed.
    menu.reset(row->buildContextMenu(nullptr));
    findAction(menu.get(), QStringLiteral("deleteNote"))->trigger();
    EXPECT_FALSE(notes.last().has_value());
}

TEST_F(TaskRowTest, OutsideTextIsShownPlainAndOnlyWebAndMailLinksOpen)
{
    TaskItem task = makeTask(TaskStatus::Pending,
                             QStringLiteral("<b>bold</b> <img src=x> [a](javascript:alert(1)) see https://example.com/x?a=1&b=2. "
                                            "file:///etc/passwd mailto:dev@example.com"));
    task.title = QStringLiteral("<i>not italic</i>");
    show(task);

    EXPECT_EQ(row->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("<i>not italic</i>"));

    QTextDocument shown;
    shown.setHtml(row->notesLabel()->text());
    // HTML stays text; the link to a script shows its words only, as plain text.
    EXPECT_EQ(shown.toPlainText(), QStringLiteral("<b>bold</b> <img src=x> a see https://example.com/x?a=1&b=2. "
                                                  "file:///etc/passwd mailto:dev@example.com"));
    const QString html = row->notesLabel()->text();
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
    // The full stop after "b=2" stays outside the link, and the ampersand is escaped because the
    // address sits in an HTML attribute.
    EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"https://example.com/x?a=1&amp;b=2\">")));
    EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"mailto:dev@example.com\">")));
    // Only the https and mailto addresses become links; the script link keeps its word and the
    // file address stays text.
    EXPECT_EQ(html.count(QStringLiteral("<a ")), 2);

    // Opening has its own check, independent of which links are displayed. The scheme is compared
    // without regard to case, a web address needs a host, and mailto opens without one.
    const std::pair<const char*, bool> links[] = {
        { "https://example.com/x", true },
        { "HTTP://Example.com", true },
        { "mailto:dev@example.com", true },
        { "javascript:alert(1)", false },
        { "file:///etc/passwd", false },
        { "http:///no-host", false },
        { "ssh://example.com", false },
        { "", false },
    };
    for (const auto& [link, opens] : links) {
        opened.clear();
        row->openNoteLink(QString::fromLatin1(link));
        EXPECT_EQ(opened.size(), opens ? 1 : 0) << link;
    }
}

// The character format of the first fragment holding `word`.
QTextCharFormat formatOf(const QTextDocument& document, const QString& word)
{
    // A fragment is a run of text in one format, so a word split between two formats is not found.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().text().contains(word))
                return it.fragment().charFormat();
        }
    }
    // Marks the test as failed without stopping it; the caller goes on with a default format.
    ADD_FAILURE() << "no fragment holds " << word.toStdString();
    return {};
}

TEST_F(TaskRowTest, NotesReadInlineMarkdownKeepTheirLinesAndStayInert)
{
    show(makeTask(TaskStatus::Pending,
                  QStringLiteral("**bold** and `code` and [docs](https://example.com/d)\\n"
                                 "# not a heading\n- not a list\n1. not numbered\n\n"
                                 "    indented  text\n[open](file:///etc/passwd) ![pic](file:///tmp/x.png)")));
    QTextDocument shown;
    shown.setHtml(row->notesLabel()->text());
    // Inline marks vanish while heading, list and number marks stay as text. The image is replaced
    // by its address, and the blank line comes back holding one space.
    EXPECT_EQ(shown.toPlainText(), QStringLiteral("bold and code and docs\n# not a heading\n- not a list\n1. not numbered\n \n"
                                                  "    indented  text\nopen file:///tmp/x.png"));
    EXPECT_GE(formatOf(shown, QStringLiteral("bold")).fontWeight(), QFont::Bold);
    EXPECT_TRUE(formatOf(shown, QStringLiteral("code")).fontFamilies().toStringList().contains(QStringLiteral("monospace")));
    EXPECT_EQ(formatOf(shown, QStringLiteral("docs")).anchorHref(), QStringLiteral("https://example.com/d"));
    EXPECT_FALSE(formatOf(shown, QStringLiteral("open")).isAnchor());
    EXPECT_FALSE(formatOf(shown, QStringLiteral("heading")).fontWeight() > QFont::Normal);
    // Lines without paragraph spacing, so the five-line limit shows five lines.
    for (QTextBlock block = shown.begin(); block.isValid(); block = block.next())
        EXPECT_EQ(block.blockFormat().topMargin() + block.blockFormat().bottomMargin(), 0) << block.text().toStdString();
    const QString html = row->notesLabel()->text();
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
    // The refused link's target is left out of the HTML altogether, not just made unclickable.
    EXPECT_FALSE(html.contains(QStringLiteral("file:///etc/passwd")));
    EXPECT_EQ(html.count(QStringLiteral("<a ")), 1);
}

TEST_F(TaskRowTest, MenuEntriesCarrySymbolsAndDeletingIsDrawnAsDestructive)
{
    TaskRowView view(makeTask(TaskStatus::Pending, QStringLiteral("n")));
    view.onRun = [] { };
    std::unique_ptr<QMenu> menu(view.buildContextMenu(nullptr));
    // The menu is returned as a plain QMenu; the cast gives access to the style option its entries
    // are drawn with.
    auto* taskMenu = qobject_cast<TaskMenu*>(menu.get());
    ASSERT_NE(taskMenu, nullptr);
    const QStringList destructive { "deleteNote", "deleteTask" };
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        SCOPED_TRACE(action->objectName().toStdString());
        EXPECT_FALSE(action->icon().isNull());
        EXPECT_EQ(TaskMenu::isDestructive(action), destructive.contains(action->objectName()));
        const QColor text = taskMenu->styleOptionFor(action).palette.color(QPalette::Text);
        // Compared in both directions: a deleting entry must have the colour, and an ordinary
        // entry that has it fails too.
        EXPECT_EQ(text == TaskMenu::destructiveColor(), destructive.contains(action->objectName()));
    }
    // Submenu entries are not among the parent menu's actions, so they need a loop of their own.
    for (QAction* action : findAction(menu.get(), QStringLiteral("priority"))->menu()->actions())
        EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
}

// The spinner replaces the look of the status button, not its click. A later setTask() must take
// away both the spinner and the priority mark on the same row.
TEST_F(TaskRowTest, RunningTaskShowsSpinnerAndAClickStillCycles)
{
    TaskItem task = makeTask();
    task.priority = TaskPriority::High;
    task.isRunning = true;
    show(task);
    EXPECT_TRUE(row->statusButton()->isShowingSpinner());
    EXPECT_EQ(row->priorityMark()->text(), QStringLiteral("P1"));
    EXPECT_TRUE(row->priorityMark()->isVisible());
    QTest::mouseClick(row->statusButton(), Qt::LeftButton);
    EXPECT_EQ(toggles, 1);

    task.isRunning = false;
    task.priority = TaskPriority::None;
    row->setTask(task);
    EXPECT_FALSE(row->statusButton()->isShowingSpinner());
    EXPECT_FALSE(row->priorityMark()->isVisible());
}

TEST(TaskNoteText, LinkEndsAtSentencePunctuationAndUnbalancedBrackets)
{
    const std::pair<const char*, const char*> cases[] = {
        { "see https://a.example/x.", "https://a.example/x" },
        { "(https://a.example/x)", "https://a.example/x" },
        { "https://a.example/wiki/A_(b)", "https://a.example/wiki/A_(b)" },
        { "https://a.example/?q=\"x\"", "https://a.example/?q=" },
    };
    for (const auto& [notes, link] : cases) {
        QTextDocument document;
        document.setHtml(notesDisplayHtml(QString::fromLatin1(notes)));
        QStringList linked;
        // Walks the first block only, which is enough because each sample is a single line.
        for (auto it = document.begin().begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isAnchor())
                linked << it.fragment().text();
        }
        EXPECT_EQ(linked, QStringList { QString::fromLatin1(link) }) << notes;
        // Characters cut from the link must remain in the text around it.
        EXPECT_EQ(document.toPlainText(), QString::fromLatin1(notes)) << notes;
    }
}

} // namespace
