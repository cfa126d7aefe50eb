#pragma once

#include "git/diff_model.h"

#include <QWidget>

class QToolButton;

namespace zelvio {

// One side of a file's diff, drawn row by row: the column title, then each hunk's header and
// the lines that side has (removed lines only on the left, added ones only on the right).
class GitDiffColumnView : public QWidget {
    Q_OBJECT

public:
    enum class DiffSide { left, right };

    GitDiffColumnView(const DiffFile& file, DiffSide side, QWidget* parent = nullptr);

    // What a line shows in the gutter of `side` ("" where the side has no such line).
    static QString lineNumberText(const DiffLine& line, DiffSide side);
    static QColor rowBackground(DiffLine::LineType type, DiffSide side);
    // The rows drawn: hunk headers and the lines of this side, in order.
    int rowCount() const { return int(m_rows.size()); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Row {
        const DiffHunk* hunk = nullptr;   // a header row
        const DiffLine* line = nullptr;
    };

    DiffFile m_file;
    DiffSide m_side;
    QList<Row> m_rows;
};

// A changed file as a collapsible block: status, path and counts in the header; old and new
// sides in two columns while expanded.
class GitDiffFileView : public QWidget {
    Q_OBJECT

public:
    explicit GitDiffFileView(DiffFile file, QWidget* parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    const DiffFile& file() const { return m_file; }

private:
    DiffFile m_file;
    bool m_expanded = true;
    QToolButton* m_chevron = nullptr;
    QWidget* m_columns = nullptr;
};

} // namespace zelvio
