#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace zelvio {

// What the detail column shows when no session runs: a large terminal symbol, two lines of
// text and a button that asks for a new session.
class EmptyStateView : public QWidget {
    Q_OBJECT

public:
    explicit EmptyStateView(std::function<void()> onNewSession, QWidget* parent = nullptr);
    QPushButton* newSessionButton() const { return m_button; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    QLabel* m_symbol = nullptr;
    QList<QLabel*> m_texts;
    QPushButton* m_button = nullptr;
};

} // namespace zelvio
