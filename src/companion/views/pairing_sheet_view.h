#pragma once

#include <QDialog>
#include <QPointer>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace zelvio {

class CertificateService;
class PairingService;
class WebSocketServer;

// The modal sheet that shows the pairing PIN. Showing it makes the desktop pairable (the
// server started if needed, the DNS-SD advertisement, pairing mode); it closes by itself
// once a phone has paired; cancelling ends pairing mode and, with no paired phone, stops
// the server again. Without DNS-SD it shows the address the phone must be given.
class PairingSheetView : public QDialog {
    Q_OBJECT
public:
    PairingSheetView(PairingService& pairingService, WebSocketServer& webSocketServer,
                     CertificateService& certificateService, QWidget* parent = nullptr);
    ~PairingSheetView() override;

    // The six PIN boxes' texts, left to right (empty outside pairing mode).
    QStringList pinBoxTexts() const;
    QString statusText() const;
    QString addressText() const;

    void cancelAndDismiss();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void startPairingProcess();
    void continuePairingProcess();
    void onStateChange();
    void onServerRunningChanged();
    void refresh();

    QPointer<PairingService> m_pairingService;
    QPointer<WebSocketServer> m_webSocketServer;
    QPointer<CertificateService> m_certificateService;
    // Bumped by every cancel: a server start that returns after it must not turn pairing
    // mode or the advertisement on again.
    quint64 m_generation = 0;
    bool m_dismissed = false;
    // The server's start answered without a listener: pairing mode starts once it listens.
    bool m_isWaitingForListener = false;
    QWidget* m_pinRow = nullptr;
    QHBoxLayout* m_pinLayout = nullptr;
    QList<QLabel*> m_pinBoxes;
    QLabel* m_statusIcon = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_address = nullptr;
};

} // namespace zelvio
