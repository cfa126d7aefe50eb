#pragma once

#include "sessions/pty/pty_manager.h"
#include "sessions/terminal_provider.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <utility>

namespace zelvio {

class TerminalEmulatorView;

// The built-in terminal: our emulator view over a PTYManager, whose reader thread feeds the
// view's screen. Lives on the main thread.
class EmbeddedTerminalProvider : public QObject, public TerminalProvider {
    Q_OBJECT

public:
    explicit EmbeddedTerminalProvider(PTYManagerConfig ptyConfig = {}, QObject* parent = nullptr);
    ~EmbeddedTerminalProvider() override;

    QWidget* terminalView() const override;
    TerminalEmulatorView* emulatorView() const;
    bool isRunning() const override { return m_isRunning; }

    TerminalProviderDelegate* delegate() const override { return m_delegate; }
    void setDelegate(TerminalProviderDelegate* delegate) override { m_delegate = delegate; }

    // As of the output delivered to onOutputData: what was read and not yet delivered goes to
    // onOutputData first.
    std::optional<QByteArray> serializeBuffer() const override;

    void start(const QString& executable, const QStringList& arguments,
               const std::optional<QMap<QString, QString>>& environment,
               const std::optional<QString>& workingDirectory) override;
    void startShell(const std::optional<QString>& workingDirectory) override;

    void write(const QByteArray& bytes) override;
    void sendInput(const QString& text) override;
    bool isBracketedPasteEnabled() const override;
    QString screenText() const override;

    void resize(int cols, int rows) override;
    void enableAutoFit() override;
    void disableAutoFit() override { }
    void fit() override { enableAutoFit(); }

    void sendInterrupt() override;
    void stop() override;
    void focus() override;
    void scrollToBottom() override;

    // Columns and rows the next start uses.
    std::pair<int, int> currentSize() const { return m_currentSize; }
    const PTYManager& pty() const { return *m_pty; }

private:
    void setupTerminalView();
    void notifyReady();
    void handleOutput(const QByteArray& bytes);
    void handleProcessExit(int exitCode);
    void handleTypedInput(const QByteArray& bytes);
    void handleSizeChange(int cols, int rows);
    void copyToClipboard(const QByteArray& bytes);

    std::unique_ptr<PTYManager> m_pty;
    QPointer<TerminalEmulatorView> m_view; // a window that took the view may delete it first
    bool m_isRunning = false;
    TerminalProviderDelegate* m_delegate = nullptr;
    std::pair<int, int> m_currentSize { 80, 24 };
    bool m_hasNotifiedReady = false;
    quint64 m_runNumber = 0;
};

// The login shell to run for the user: $SHELL, else the account's shell, else /bin/sh.
QString loginShell();

} // namespace zelvio
