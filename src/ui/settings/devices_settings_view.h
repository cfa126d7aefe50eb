#pragma once

#include <QPointer>
#include <QWidget>

class QGroupBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zelvio {

class DevicesLink;
struct PairedDevice;

// The devices page: the companion server's connections, the trusted phones with unpair
// buttons, pairing, and the stored remote-access entry. Without a link it shows that the
// companion link is not available.
class DevicesSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit DevicesSettingsView(DevicesLink* link, QWidget* parent = nullptr);

    // The remote-access label and symbol of a type.
    static QString remoteAccessLabel(const QString& type);
    static QString remoteAccessSymbol(const QString& type);

    void unpairDevice(const PairedDevice& device);
    void unpairAll();

    QLabel* statusLabel() const { return m_statusLabel; }
    QWidget* deviceRows() const { return m_deviceRows; }
    QPushButton* pairButton() const { return m_pairButton; }
    QPushButton* unpairAllButton() const { return m_unpairAllButton; }
    QGroupBox* remoteSection() const { return m_remoteSection; }

private:
    void refresh();

    QPointer<DevicesLink> m_link;
    QLabel* m_statusDot = nullptr;
    QLabel* m_statusLabel = nullptr;
    QWidget* m_deviceRows = nullptr;
    QVBoxLayout* m_deviceRowsLayout = nullptr;
    QPushButton* m_pairButton = nullptr;
    QPushButton* m_unpairAllButton = nullptr;
    QGroupBox* m_remoteSection = nullptr;
    QLabel* m_remoteLabel = nullptr;
    QLabel* m_remoteAddress = nullptr;
};

} // namespace zelvio
