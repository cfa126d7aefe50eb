#pragma once

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zelvio {

// What the detail column shows for an agent that ended by itself: that it stopped, its exit
// status, the last lines it left on its terminal and a button that starts it again.
class EndedSessionView : public QWidget {
    Q_OBJECT

public:
    explicit EndedSessionView(std::function<void()> onRestart, QWidget* parent = nullptr);
    void setEnded(const QString& name, std::optional<int> exitCode, const QString& lastLines);

    QString title() const;
    QString status() const;
    QString lastLines() const;
    QPushButton* restartButton() const { return m_restart; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    QLabel* m_title = nullptr;
    QLabel* m_status = nullptr;
    QPlainTextEdit* m_lines = nullptr;
    QPushButton* m_restart = nullptr;
};

} // namespace zelvio
