#pragma once

#include <QWidget>
#include <functional>

class QPushButton;

namespace zelvio {

// What the detail column shows when no session runs: a large terminal symbol, two lines of
// text and a button that asks for a new session.
class EmptyStateView : public QWidget {
    Q_OBJECT

public:
    explicit EmptyStateView(std::function<void()> onNewSession, QWidget* parent = nullptr);
    QPushButton* newSessionButton() const { return m_button; }

private:
    QPushButton* m_button = nullptr;
};

} // namespace zelvio
