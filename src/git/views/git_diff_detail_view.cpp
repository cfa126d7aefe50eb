/*
 * Shows a changed or an untracked file in a web editor and writes edits back to the working copy.
 * Both views load alike: a worker thread finds the repository root and reads the text, then a
 * finished handler on the widget's thread stores the result and puts a fresh editor on the stacked
 * body. A generation counter drops results that a later load has overtaken. Saving goes through
 * saveEditedFile(), which compares the disk with m_loadedText, the text as last read or written.
 * After a successful write the view updates that baseline, marks its editor saved and calls
 * m_onFileChanged, in that order.
 */
#include "git/views/git_diff_detail_view.h"

#include "core/log_categories.h"
#include "git/views/git_style.h"
#include "git/views/monaco_diff_view.h"
#include "git/views/monaco_web_view.h"
#include "ui_base/theme.h"
#include "ui_base/divider.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSaveFile>
#include <QStackedWidget>
#include <QStyleHints>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace zelvio {

using namespace gitviews;

namespace {

// LoadingPage must stay 0: the constructor adds the loading page to the stack first, and
// loadContent() selects it by this index.
enum BodyPage { LoadingPage, EditorPage };

// What the worker hands back to the widget's thread. Without a root the other two stay empty as
// well, since nothing is read then.
struct LoadedSides {
    std::optional<QString> root;
    std::optional<QString> original;
    std::optional<QString> current;
};

// Shared by both views. The theme is worked out from the application palette at the moment of the
// call, so a config made earlier does not follow a switch between light and dark.
MonacoConfig configFor(const QString& path)
{
    MonacoConfig config;
    config.language = MonacoConfig::languageForFile(path);
    config.theme = ui_base::Theme::isDark(QApplication::palette()) ? QStringLiteral("vs-dark") : QStringLiteral("vs-light");
    config.lineNumbers = true;
    config.minimap = false;
    // Editable, because the editors' save callbacks lead to saveContent().
    config.readOnly = false;
    config.fontSize = 13;
    return config;
}

// The default for m_confirm in both views; setConfirmOverwrite() replaces it. It blocks until the
// user answers, and Cancel is the default button, so pressing Enter by reflex does not overwrite
// the file.
bool askBeforeOverwriting(const QString& path)
{
    return QMessageBox::question(nullptr, text(QStringLiteral("git_file_changed_title")),
                                 text(QStringLiteral("git_file_changed_message")).arg(path),
                                 QMessageBox::Save | QMessageBox::Cancel, QMessageBox::Cancel)
        == QMessageBox::Save;
}

QWidget* loadingPage(QWidget* parent, bool withText)
{
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    auto* progress = new QProgressBar(page);
    // An equal minimum and maximum of 0 makes the bar a busy indicator, as the duration of a load
    // is unknown.
    progress->setRange(0, 0);
    progress->setMaximumWidth(160);
    layout->addWidget(progress, 0, Qt::AlignHCenter);
    if (withText) {
        auto* label = new QLabel(page);
        label->setFont(scaled(0.85));
        setPlainText(label, text(QStringLiteral("Cargando...")), secondaryColor());
        layout->addWidget(label, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
    return page;
}

// Starts hidden; showError() reveals it when a save fails and hides it again on the next success
// or load.
QLabel* errorLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("saveError"));
    label->setWordWrap(true);
    label->setContentsMargins(12, 4, 12, 4);
    label->hide();
    return label;
}

QLabel* unsavedMarker(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("unsavedMarker"));
    label->setFont(scaled(0.85, QFont::DemiBold));
    setPlainText(label, text(QStringLiteral("git_unsaved_marker")), orange);
    label->hide();
    return label;
}

// Clearing only hides the label and leaves its old text in place, which is why errorText() checks
// visibility before it returns the text.
void showError(QLabel* label, const std::optional<QString>& error)
{
    label->setVisible(error.has_value());
    if (error)
        setPlainText(label, *error, red);
}

} // namespace

// Checks run before anything is written: first the path, then the conflict with the disk, then the
// write. The parameter `text` hides the translation helper of the same name, hence the qualified
// gitviews::text() calls.
std::optional<QString> saveEditedFile(const QString& root, const QString& path, const QString& text,
                                      const std::optional<QString>& loadedText, const ConfirmOverwrite& confirm)
{
    const std::optional<QString> target = GitDiffService::pathInsideRepository(root, path);
    if (!target)
        return gitviews::text(QStringLiteral("git_save_outside_repository")).arg(path);
    // Someone (often the agent) wrote the file after we read it: never overwrite that unasked.
    const std::optional<QString> onDisk = GitDiffService::currentContentIn(root, path);
    // Both sides are optionals, so a missing file and an empty one differ. Loaded as "a" and still
    // "a" on disk: written without asking. Missing at load and still missing: also written without
    // asking. Missing at load but now "b": confirm decides. An empty confirm function counts as a
    // refusal.
    if (onDisk != loadedText && !(confirm && confirm(path)))
        return gitviews::text(QStringLiteral("git_save_cancelled_changed_on_disk")).arg(path);
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // before that leaves the old contents intact.
    QSaveFile file(*target);
    if (!file.open(QIODevice::WriteOnly))
        return gitviews::text(QStringLiteral("git_save_failed")).arg(path, file.errorString());
    // The result needs no check here: QSaveFile remembers a write error and commit() then returns
    // false.
    file.write(text.toUtf8());
    if (!file.commit())
        return gitviews::text(QStringLiteral("git_save_failed")).arg(path, file.errorString());
    return std::nullopt;
}

// Builds the header, the error line and the body before it calls refreshHeader() and
// loadContent(), since these two use the labels, the stack and the navigator. The load ends
// asynchronously, so a new view has no editor until loaded() is emitted.
GitDiffDetailView::GitDiffDetailView(DiffFile file, QString repositoryPath, std::function<void()> onFileChanged,
                                     QWidget* parent)
    : QWidget(parent)
    , m_file(std::move(file))
    , m_repositoryPath(std::move(repositoryPath))
    , m_onFileChanged(std::move(onFileChanged))
    , m_confirm(askBeforeOverwriting)
    , m_navigator(new DiffNavigator(this))
{
    setObjectName(QStringLiteral("gitDiffDetailView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 12, 8);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    m_path = new QLabel(header);
    m_path->setObjectName(QStringLiteral("pathLabel"));
    m_path->setFont(monospaced(10));
    m_renamed = new QLabel(header);
    m_renamed->setObjectName(QStringLiteral("renamedLabel"));
    m_renamed->setFont(scaled(0.85));
    names->addWidget(m_path);
    names->addWidget(m_renamed);
    row->addLayout(names, 1);

    auto* previous = new QToolButton(header);
    previous->setObjectName(QStringLiteral("previousChangeButton"));
    previous->setAutoRaise(true);
    previous->setIcon(symbol(QStringLiteral("chevron-up"), palette().color(QPalette::ButtonText), 12));
    previous->setToolTip(text(QStringLiteral("Previous change")));
    previous->setFixedSize(28, 24);
    m_position = new QLabel(header);
    m_position->setObjectName(QStringLiteral("positionLabel"));
    m_position->setFont(monospaced(9));
    m_position->setMinimumWidth(32);
    auto* next = new QToolButton(header);
    next->setObjectName(QStringLiteral("nextChangeButton"));
    next->setAutoRaise(true);
    next->setIcon(symbol(QStringLiteral("chevron-down"), palette().color(QPalette::ButtonText), 12));
    next->setToolTip(text(QStringLiteral("Next change")));
    next->setFixedSize(28, 24);
    row->addWidget(previous);
    row->addWidget(m_position);
    row->addWidget(next);
    row->addSpacing(12);
    m_additions = new QLabel(header);
    m_additions->setObjectName(QStringLiteral("additionsLabel"));
    m_additions->setFont(monospaced(9, QFont::DemiBold));
    m_deletions = new QLabel(header);
    m_deletions->setObjectName(QStringLiteral("deletionsLabel"));
    m_deletions->setFont(monospaced(9, QFont::DemiBold));
    m_unsaved = unsavedMarker(header);
    row->addWidget(m_unsaved);
    row->addWidget(m_additions);
    row->addWidget(m_deletions);
    layout->addWidget(header);
    m_error = errorLabel(this);
    layout->addWidget(m_error);
    layout->addWidget(ui_base::divider(this));

    m_body = new QStackedWidget(this);
    // First page of the stack, thus index LoadingPage.
    m_body->addWidget(loadingPage(m_body, true));
    layout->addWidget(m_body, 1);

    connect(previous, &QToolButton::clicked, this, &GitDiffDetailView::showPreviousChange);
    connect(next, &QToolButton::clicked, this, &GitDiffDetailView::showNextChange);
    refreshHeader();
    loadContent();
}

GitDiffDetailView::~GitDiffDetailView() = default;

void GitDiffDetailView::setFile(const DiffFile& file)
{
    // The old path counts too, because the left side of a renamed file is read from it. With both
    // paths equal only the header is refreshed, for example with new line counts; reading the
    // contents again is up to reload().
    const bool pathChanged = file.path != m_file.path || file.oldPath != m_file.oldPath;
    m_file = file;
    refreshHeader();
    if (pathChanged)
        loadContent();
}

QString GitDiffDetailView::positionText() const
{
    // isVisible() is false while a parent is hidden, so a known total also counts; the text is
    // then available before the view is on screen.
    return m_position->isVisible() || m_total > 0 ? m_position->text() : QString();
}

QString GitDiffDetailView::errorText() const
{
    return m_error->isVisible() ? m_error->text() : QString();
}

// Takes everything from m_file, so setFile() must assign that first. Counts of zero are hidden: 5
// additions and no deletions show just "+5".
void GitDiffDetailView::refreshHeader()
{
    setPlainText(m_path, displayGitText(m_file.path));
    m_renamed->setVisible(m_file.oldPath.has_value());
    if (m_file.oldPath)
        setPlainText(m_renamed, text(QStringLiteral("Renombrado desde: ")) + displayGitText(*m_file.oldPath),
                     secondaryColor());
    const DiffFile::Stats stats = m_file.stats();
    m_additions->setVisible(stats.additions > 0);
    setPlainText(m_additions, QStringLiteral("+%1").arg(stats.additions), green);
    m_deletions->setVisible(stats.deletions > 0);
    setPlainText(m_deletions, QStringLiteral("-%1").arg(stats.deletions), red);
    // Writes the position label again from the stored values without changing them.
    applyPosition(m_currentIndex, m_total);
}

// `index` counts from zero: index 2 of total 7 shows "3/7". The reset call with -1 and 0 would
// give "0/0", but a total below 1 hides the label.
void GitDiffDetailView::applyPosition(qint64 index, qint64 total)
{
    m_currentIndex = index;
    m_total = total;
    m_position->setVisible(total >= 1);
    setPlainText(m_position, QStringLiteral("%1/%2").arg(index + 1).arg(total), secondaryColor());
}

MonacoConfig GitDiffDetailView::editorConfig() const
{
    return configFor(m_file.path);
}

bool GitDiffDetailView::hasUnsavedEdits() const
{
    return m_editor && m_editor->isDirty();
}

void GitDiffDetailView::reload()
{
    // loadContent() discards the editor, and the edits in it would go with it.
    if (hasUnsavedEdits()) {
        qCDebug(lcGitDiff) << "the diff pane keeps its unsaved edits instead of reading the file again";
        return;
    }
    loadContent();
}

// Resets the position, error and editor at once, then reads both sides in the background. Calls
// may overlap; the last one wins.
void GitDiffDetailView::loadContent()
{
    applyPosition(-1, 0);
    m_navigator->reset();
    showError(m_error, std::nullopt);
    m_isLoading = true;
    m_body->setCurrentIndex(LoadingPage);
    if (m_editor) {
        m_body->removeWidget(m_editor);
        // Deleted later rather than at once, because a reload can be set off from the editor's own
        // save callback, while its code is still on the stack.
        m_editor->deleteLater();
        // Cleared before the signal, so that listeners asking hasUnsavedEdits() get false.
        m_editor = nullptr;
        m_unsaved->hide();
        emit unsavedEditsChanged();
    }

    // Example: file A loads as generation 1, then B is selected and becomes 2. When A's result
    // arrives, 1 differs from 2 and it is dropped, so A's text never appears under B's path.
    const quint64 generation = ++m_loadGeneration;
    const QString folder = m_repositoryPath;
    const QString path = m_file.path;
    // A moved file's old side lives under its old name.
    const QString oldPath = m_file.status == DiffFile::FileStatus::renamed && m_file.oldPath ? *m_file.oldPath : path;
    auto* watcher = new QFutureWatcher<LoadedSides>(this);
    // Connected before setFuture(), so that a quickly finished read is not missed. The watcher is
    // a child of the view and goes away with it, so the handler cannot run on a destroyed view.
    connect(watcher, &QFutureWatcher<LoadedSides>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_loadGeneration)
            return;   // another file was selected meanwhile
        const LoadedSides sides = watcher->result();
        m_root = sides.root;
        m_original = sides.original.value_or(QString());
        m_modified = sides.current.value_or(QString());
        // Kept as an optional, unlike m_modified, which turns a missing file into an empty text.
        // Saving a file that is absent from disk would otherwise look like a conflict and ask the
        // user.
        m_loadedText = sides.current;
        m_isLoading = false;
        m_editor = new MonacoDiffView(m_original, m_modified, editorConfig(), m_navigator,
                                      [this](const QString& text) { saveContent(text); }, m_body);
        connect(m_editor, &MonacoDiffView::dirtyChanged, this, [this](bool dirty) {
            m_unsaved->setVisible(dirty);
            emit unsavedEditsChanged();
        });
        m_body->addWidget(m_editor);
        m_body->setCurrentWidget(m_editor);
        emit loaded();
    });
    // The lambda captures copies of the strings and not `this`, so the worker thread touches no
    // widget or member.
    watcher->setFuture(QtConcurrent::run([folder, path, oldPath] {
        LoadedSides sides;
        sides.root = GitDiffService::findGitRoot(folder);
        if (!sides.root)
            return sides;
        // For a file renamed from a.txt to b.txt, the left side is read from a.txt and the right
        // side from b.txt.
        sides.original = GitDiffService::originalContentIn(*sides.root, oldPath);
        sides.current = GitDiffService::currentContentIn(*sides.root, path);
        return sides;
    }));
}

void GitDiffDetailView::showNextChange()
{
    // The new position comes back through the callback, which updates the label; nothing is
    // returned here.
    m_navigator->next([this](DiffNavigator::Position position) { applyPosition(position.index, position.total); });
}

void GitDiffDetailView::showPreviousChange()
{
    m_navigator->previous([this](DiffNavigator::Position position) { applyPosition(position.index, position.total); });
}

void GitDiffDetailView::saveContent(const QString& text)
{
    // An editor exists even when no root was found, with both sides empty, so a save can get here
    // and has to report why it fails.
    if (!m_root) {
        showError(m_error, gitviews::text(QStringLiteral("git_save_outside_repository")).arg(m_file.path));
        return;
    }
    const std::optional<QString> error = saveEditedFile(*m_root, m_file.path, text, m_loadedText, m_confirm);
    showError(m_error, error);
    if (error)
        return;
    // The saved text becomes the new baseline. Without this, the next save would take our own
    // write for a change by someone else and ask.
    m_loadedText = text;
    m_modified = text;
    if (m_editor)
        m_editor->markSaved(text);
    // Last, so that a reload started by the callback meets the updated baseline and an editor
    // already marked as saved.
    if (m_onFileChanged)
        m_onFileChanged();
}

void GitDiffDetailView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The theme is part of the editor's config, so a palette change needs a newly built one.
    // m_modified follows each save, so the text passed along is the last one loaded or saved.
    if (event->type() == QEvent::PaletteChange && m_editor)
        m_editor->update(m_original, m_modified, editorConfig(), [this](const QString& text) { saveContent(text); });
}

// Adds two fixed pages to the body, 0 for loading and 1 blank; loadContent() appends the editor
// after them and relies on these indexes.
UntrackedDetailView::UntrackedDetailView(GitDiffService::UntrackedFile file, QString repositoryPath,
                                         std::function<void()> onFileChanged, QWidget* parent)
    : QWidget(parent)
    , m_file(std::move(file))
    , m_repositoryPath(std::move(repositoryPath))
    , m_onFileChanged(std::move(onFileChanged))
    , m_confirm(askBeforeOverwriting)
{
    setObjectName(QStringLiteral("untrackedDetailView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 12, 8);
    m_path = new QLabel(header);
    m_path->setObjectName(QStringLiteral("pathLabel"));
    m_path->setFont(monospaced(10));
    auto* badge = new QLabel(header);
    badge->setFont(monospaced(9, QFont::DemiBold));
    setPlainText(badge, text(QStringLiteral("New file")), green);
    m_unsaved = unsavedMarker(header);
    row->addWidget(m_path, 1);
    row->addWidget(m_unsaved);
    row->addWidget(badge);
    layout->addWidget(header);
    m_error = errorLabel(this);
    layout->addWidget(m_error);
    layout->addWidget(ui_base::divider(this));
    m_body = new QStackedWidget(this);
    m_body->addWidget(loadingPage(m_body, false));
    m_body->addWidget(new QWidget(m_body));   // a file that cannot be read shows nothing
    layout->addWidget(m_body, 1);
    setPlainText(m_path, displayGitText(m_file.path));
    loadContent();
}

void UntrackedDetailView::setFile(const GitDiffService::UntrackedFile& file)
{
    const bool pathChanged = file.path != m_file.path;
    m_file = file;
    setPlainText(m_path, displayGitText(m_file.path));
    if (pathChanged)
        loadContent();
}

QString UntrackedDetailView::errorText() const
{
    return m_error->isVisible() ? m_error->text() : QString();
}

bool UntrackedDetailView::hasUnsavedEdits() const
{
    return m_editor && m_editor->isDirty();
}

void UntrackedDetailView::reload()
{
    if (!hasUnsavedEdits())
        loadContent();
}

// Same scheme as in the diff view, including the generation check, but with a single text and no
// editor when it could not be read.
void UntrackedDetailView::loadContent()
{
    showError(m_error, std::nullopt);
    m_isLoading = true;
    m_body->setCurrentIndex(0);
    if (m_editor) {
        m_body->removeWidget(m_editor);
        m_editor->deleteLater();
        m_editor = nullptr;
        m_unsaved->hide();
        emit unsavedEditsChanged();
    }
    const quint64 generation = ++m_loadGeneration;
    const QString folder = m_repositoryPath;
    const QString path = m_file.path;
    using Loaded = std::pair<std::optional<QString>, std::optional<QString>>;
    auto* watcher = new QFutureWatcher<Loaded>(this);
    connect(watcher, &QFutureWatcher<Loaded>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_loadGeneration)
            return;
        const auto [root, content] = watcher->result();
        m_root = root;
        m_content = content;
        m_loadedText = content;
        m_isLoading = false;
        // Reached both without a repository root and with an unreadable file. loaded() is still
        // emitted afterwards, so listeners must expect editor() to be null.
        if (!content) {
            m_body->setCurrentIndex(1);
        } else {
            m_editor = new MonacoEditorView(*content, configFor(m_file.path),
                                            [this](const QString& text) { saveContent(text); }, m_body);
            connect(m_editor, &MonacoEditorView::dirtyChanged, this, [this](bool dirty) {
                m_unsaved->setVisible(dirty);
                emit unsavedEditsChanged();
            });
            m_body->addWidget(m_editor);
            m_body->setCurrentWidget(m_editor);
        }
        emit loaded();
    });
    watcher->setFuture(QtConcurrent::run([folder, path]() -> Loaded {
        const std::optional<QString> root = GitDiffService::findGitRoot(folder);
        if (!root)
            return { std::nullopt, std::nullopt };
        return { root, GitDiffService::currentContentIn(*root, path) };
    }));
}

void UntrackedDetailView::saveContent(const QString& text)
{
    // Without a root the content is empty too and no editor was made, so there is no edited text
    // to report about.
    if (!m_root)
        return;
    const std::optional<QString> error = saveEditedFile(*m_root, m_file.path, text, m_loadedText, m_confirm);
    showError(m_error, error);
    if (error)
        return;
    // Moves the conflict baseline, while m_content keeps the text as it was loaded.
    m_loadedText = text;
    if (m_editor)
        m_editor->markSaved(text);
    if (m_onFileChanged)
        m_onFileChanged();
}

} // namespace zelvio
