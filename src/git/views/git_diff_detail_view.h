#pragma once

#include "git/git_diff_service.h"
#include "git/monaco_config.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace zelvio {

class DiffNavigator;
class MonacoDiffView;
class MonacoEditorView;

// Asks whether to write over a file that changed on disk since it was loaded.
using ConfirmOverwrite = std::function<bool(const QString& path)>;

// Writes a text the user saved in an editor back into the repository: only below the
// repository's top folder, never over a file that changed on disk since it was read (unless
// the user agrees), atomically. An error text, or nothing when it was written.
// `loadedText` is what the editor was given (nothing when the file did not exist).
std::optional<QString> saveEditedFile(const QString& root, const QString& path, const QString& text,
                                      const std::optional<QString>& loadedText, const ConfirmOverwrite& confirm);

// The right side of the changes panel for a changed file: the last commit's version beside the
// working copy in the web diff editor, with change navigation and the line counts.
class GitDiffDetailView : public QWidget {
    Q_OBJECT

public:
    GitDiffDetailView(DiffFile file, QString repositoryPath, std::function<void()> onFileChanged,
                      QWidget* parent = nullptr);
    ~GitDiffDetailView() override;

    // Another changed file was selected: reloads when its path differs.
    void setFile(const DiffFile& file);
    const DiffFile& file() const { return m_file; }
    void setConfirmOverwrite(ConfirmOverwrite confirm) { m_confirm = std::move(confirm); }

    bool isLoading() const { return m_isLoading; }
    QString originalContent() const { return m_original; }
    QString modifiedContent() const { return m_modified; }
    MonacoDiffView* editor() const { return m_editor; }
    DiffNavigator* navigator() const { return m_navigator; }
    // "3/7", or empty while no change position is known.
    QString positionText() const;
    QString errorText() const;

    // Reads both versions again (after the file was staged, discarded or saved elsewhere);
    // unsaved edits are kept instead.
    void reload();
    // The editor holds edits that were not saved.
    bool hasUnsavedEdits() const;
    void showNextChange();
    void showPreviousChange();
    // The editor's save: writes and, when written, tells the panel.
    void saveContent(const QString& text);

signals:
    void loaded();
    void unsavedEditsChanged();

protected:
    void changeEvent(QEvent* event) override;

private:
    void loadContent();
    void refreshHeader();
    void applyPosition(qint64 index, qint64 total);
    MonacoConfig editorConfig() const;

    DiffFile m_file;
    QString m_repositoryPath;
    std::optional<QString> m_root;
    std::function<void()> m_onFileChanged;
    ConfirmOverwrite m_confirm;
    QString m_original;
    QString m_modified;
    std::optional<QString> m_loadedText;
    bool m_isLoading = true;
    quint64 m_loadGeneration = 0;
    qint64 m_currentIndex = -1;
    qint64 m_total = 0;
    DiffNavigator* m_navigator = nullptr;
    MonacoDiffView* m_editor = nullptr;
    QLabel* m_path = nullptr;
    QLabel* m_renamed = nullptr;
    QLabel* m_position = nullptr;
    QLabel* m_additions = nullptr;
    QLabel* m_deletions = nullptr;
    QLabel* m_unsaved = nullptr;
    QLabel* m_error = nullptr;
    QStackedWidget* m_body = nullptr;
};

// The right side of the changes panel for an untracked file: its text in the web editor.
class UntrackedDetailView : public QWidget {
    Q_OBJECT

public:
    UntrackedDetailView(GitDiffService::UntrackedFile file, QString repositoryPath,
                        std::function<void()> onFileChanged, QWidget* parent = nullptr);

    void setFile(const GitDiffService::UntrackedFile& file);
    const GitDiffService::UntrackedFile& file() const { return m_file; }
    void setConfirmOverwrite(ConfirmOverwrite confirm) { m_confirm = std::move(confirm); }

    bool isLoading() const { return m_isLoading; }
    std::optional<QString> content() const { return m_content; }
    MonacoEditorView* editor() const { return m_editor; }
    QString errorText() const;
    void saveContent(const QString& text);
    // Reads the file again; unsaved edits are kept instead.
    void reload();
    bool hasUnsavedEdits() const;

signals:
    void loaded();
    void unsavedEditsChanged();

private:
    void loadContent();

    GitDiffService::UntrackedFile m_file;
    QString m_repositoryPath;
    std::optional<QString> m_root;
    std::function<void()> m_onFileChanged;
    ConfirmOverwrite m_confirm;
    std::optional<QString> m_content;
    std::optional<QString> m_loadedText;
    bool m_isLoading = true;
    quint64 m_loadGeneration = 0;
    MonacoEditorView* m_editor = nullptr;
    QLabel* m_path = nullptr;
    QLabel* m_unsaved = nullptr;
    QLabel* m_error = nullptr;
    QStackedWidget* m_body = nullptr;
};

} // namespace zelvio
