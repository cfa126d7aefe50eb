#pragma once

#include "core/settings_category.h"

#include <QWidget>

class QLabel;
class QListView;

namespace zelvio::sidebar {

// One row of the settings list: the category's symbol and title, with a faint rounded fill
// under the pointer while the row is not the selected one. Only the label (symbol and title at
// their natural width) tracks the pointer; the fill reaches 6 points beyond it on each side and
// 3 above and below, into the row's own margins. The list that holds the row marks the
// selected one.
class SettingsCategoryRow : public QWidget {
    Q_OBJECT

public:
    SettingsCategoryRow(SettingsCategory category, bool isSelected, QWidget* parent = nullptr);

    SettingsCategory category() const { return m_category; }
    void setSelected(bool selected);
    bool isSelected() const { return m_isSelected; }
    bool isHovered() const { return m_isHovered; }
    bool showsHoverFill() const { return m_isHovered && !m_isSelected; }
    QString title() const;
    QString symbol() const;
    // The label's frame in the row: the area that counts as hovering.
    QRect labelRect() const;
    // Where the hover fill is drawn: the label's frame grown by 6 left and right, 3 up and down.
    QRect fillRect() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setHovered(bool hovered);
    void tintSymbol();

    SettingsCategory m_category;
    bool m_isSelected;
    bool m_isHovered = false;
    QWidget* m_label = nullptr;
    QLabel* m_symbol = nullptr;
    QLabel* m_title = nullptr;
};

// Gives every settings row of a sidebar list its row view (made once per row and kept while
// the rows stay) and tells each whether it is the selected one.
void showSettingsCategoryRows(QListView* list);

} // namespace zelvio::sidebar
