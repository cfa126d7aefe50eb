#pragma once

#include <QScrollArea>
#include <QStringList>

namespace zelvio {

// The read-only help page: keyboard shortcuts, example voice commands and two general tips.
// The host shows it in place of the session's content and hides it again.
class TipsView : public QScrollArea {
    Q_OBJECT

public:
    explicit TipsView(QWidget* parent = nullptr);

    // The section headings, in order.
    QStringList sectionTitles() const;
    // The key caps of each keyboard row, in order.
    QList<QStringList> shortcutKeys() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildPage();
};

} // namespace zelvio
