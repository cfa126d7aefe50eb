#pragma once

#include "git/diff_model.h"

#include <QWidget>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace zelvio {

// A project's uncommitted changes against the last commit as a column of per-file diffs,
// read-only, with a reload button.
class GitDiffView : public QWidget {
    Q_OBJECT

public:
    explicit GitDiffView(QString repositoryPath, QWidget* parent = nullptr);

    void loadChanges();
    const QList<DiffFile>& files() const { return m_files; }
    bool isLoading() const { return m_isLoading; }
    QString countText() const;

signals:
    void loadFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showFiles();

    QString m_repositoryPath;
    QList<DiffFile> m_files;
    bool m_isLoading = true;
    bool m_hasAppeared = false;
    QLabel* m_count = nullptr;
    QStackedWidget* m_content = nullptr;
    QVBoxLayout* m_rows = nullptr;
};

} // namespace zelvio
