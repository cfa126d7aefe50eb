#pragma once

#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zelvio {

// What the detail column shows for an agent that ended by itself: that it stopped, its exit
// status, the last lines it left on its terminal and a button that starts it again. The button
// restarts the session the view shows, whichever session is active by the time it is clicked.
class EndedSessionView : public QWidget {
    Q_OBJECT

public:
    explicit EndedSessionView(std::function<void(const QUuid& sessionId)> onRestart, QWidget* parent = nullptr);
    void setEnded(const QUuid& sessionId, const QString& name, std::optional<int> exitCode, const QString& lastLines);

    // The session shown; none before the first setEnded.
    std::optional<QUuid> sessionId() const { return m_sessionId; }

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
    std::optional<QUuid> m_sessionId;
};

} // namespace zelvio
