#pragma once

#include "core/settings_category.h"

#include <QWidget>

class QLabel;

namespace zelvio {

// One row of the settings list: the category's symbol and title, with a faint rounded fill
// under the pointer while the row is not the selected one. The fill reaches 6 points beyond
// the label on each side and 3 above and below; the row keeps the label's size.
class SettingsCategoryRow : public QWidget {
    Q_OBJECT

public:
    SettingsCategoryRow(SettingsCategory category, bool isSelected, QWidget* parent = nullptr);

    SettingsCategory category() const { return m_category; }
    void setSelected(bool selected);
    bool isHovered() const { return m_isHovered; }
    bool showsHoverFill() const { return m_isHovered && !m_isSelected; }
    QString title() const;
    QString symbol() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    SettingsCategory m_category;
    bool m_isSelected;
    bool m_isHovered = false;
    QLabel* m_title = nullptr;
};

} // namespace zelvio
