#pragma once

#include <QLineEdit>
#include <QString>
#include <optional>

namespace zelvio {

// The new-session sheet's folder field. At rest it shows the chosen folder's name beside a
// folder symbol, shortened in the middle when it does not fit, and the whole path (with "~"
// for the home folder) as its tooltip. While it has the focus it is a plain text field, so a
// path can be typed or pasted; the sheet decides which folder the text names.
class FolderField : public QLineEdit {
    Q_OBJECT
public:
    explicit FolderField(QWidget* parent = nullptr);

    // The folder the text names, as an absolute path; none when it names no folder.
    void setFolder(const std::optional<QString>& path);
    std::optional<QString> folder() const { return m_folder; }

    // While the field is edited, the text being edited; otherwise what is drawn: the folder's
    // name fitted to the field, else the typed text fitted to it, else the placeholder.
    QString shownText() const;
    bool isShowingSymbol() const;
    // Where the folder symbol is drawn, in the field's coordinates.
    QRect symbolRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isEditing() const;
    QColor controlBackground() const;
    QRect restingTextRect() const;

    std::optional<QString> m_folder;
};

} // namespace zelvio
