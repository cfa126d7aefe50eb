#pragma once

#include "core/token_usage.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace zelvio {

class SharedAudioCapture;

class AppState;

// The popover under the usage chip: the token counts in detail, the model family and, when
// the host gives an action, a button for the agent's full usage report.
class UsagePopoverContent : public QFrame {
    Q_OBJECT

public:
    UsagePopoverContent(const TokenUsage& usage, std::function<void()> onShowUsage, QWidget* parent = nullptr);

    // Label and formatted value of each count row, in order, then the messages row.
    QList<QPair<QString, QString>> rows() const;
    // Empty when the model is unknown.
    QString modelBadge() const;
    QPushButton* fullUsageButton() const { return m_fullUsage; }

private:
    QList<QPair<QLabel*, QLabel*>> m_rows;
    QLabel* m_model = nullptr;
    QPushButton* m_fullUsage = nullptr;
};

// The thin bar above a session's content: a coloured dot and a word for what the active
// session is doing, and chips for its token usage (a button that opens the usage popover),
// the tool the agent runs and voice mode.
class SharedStatusBarView : public QWidget {
    Q_OBJECT

public:
    SharedStatusBarView(AppState* appState, std::optional<TokenUsage> tokenUsage, std::function<void()> onShowUsage,
                        QWidget* parent = nullptr);

    void setTokenUsage(std::optional<TokenUsage> usage);
    // The microphone's capture: while voice mode is on but the capture could not start, the
    // voice chip says so instead of showing voice mode as working.
    void setAudioCapture(SharedAudioCapture* capture);
    QString voiceChipText() const;

    QString statusColorName() const;
    QString statusText() const;
    static QString toolIcon(const QString& toolName);

    QWidget* usageChip() const { return m_usageChip; }
    QWidget* toolChip() const { return m_toolChip; }
    QWidget* voiceChip() const { return m_voiceChip; }
    QString usageChipText() const;
    QString toolChipText() const;
    QString toolChipSymbol() const { return m_toolSymbol; }
    QLabel* statusLabel() const { return m_statusLabel; }
    bool isUsagePopoverShown() const { return m_popover && m_popover->isVisible(); }
    UsagePopoverContent* usagePopover() const { return m_popover; }
    void toggleUsagePopover();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    QPointer<AppState> m_state;
    QPointer<SharedAudioCapture> m_capture;
    std::optional<TokenUsage> m_usage;
    std::function<void()> m_onShowUsage;
    QWidget* m_dot = nullptr;
    QLabel* m_statusLabel = nullptr;
    QWidget* m_usageChip = nullptr;
    QLabel* m_usageText = nullptr;
    QLabel* m_usageIcon = nullptr;
    QWidget* m_toolChip = nullptr;
    QLabel* m_toolText = nullptr;
    QLabel* m_toolIcon = nullptr;
    QString m_toolSymbol;
    QWidget* m_voiceChip = nullptr;
    QLabel* m_voiceText = nullptr;
    QLabel* m_voiceIcon = nullptr;
    QString m_dotColorName;
    QPointer<UsagePopoverContent> m_popover;
};

} // namespace zelvio
