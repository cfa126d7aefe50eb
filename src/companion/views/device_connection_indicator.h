#pragma once

#include <QString>
#include <QStringList>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <variant>

class QLabel;

namespace zelvio {

namespace connection {
struct Connected {
    QString name;
    bool operator==(const Connected&) const = default;
};
struct ConnectedMultiple {
    qint64 count = 0;
    bool operator==(const ConnectedMultiple&) const = default;
};
struct Connecting {
    bool operator==(const Connecting&) const = default;
};
struct Disconnected {
    bool operator==(const Disconnected&) const = default;
};
struct NotPaired {
    bool operator==(const NotPaired&) const = default;
};
} // namespace connection

using DeviceConnectionState = std::variant<connection::Connected, connection::ConnectedMultiple, connection::Connecting,
                                           connection::Disconnected, connection::NotPaired>;

// The sidebar's reading of the link: connected clients, the names of the trusted devices
// behind them, and whether any device is trusted.
DeviceConnectionState deviceConnectionState(qint64 connectedClients, const QStringList& connectedDevices, bool hasTrustedDevices);

// The small clickable chip that shows how the companion link stands. A pure view: it is
// given its state and draws it.
class DeviceConnectionIndicator : public QWidget {
    Q_OBJECT
public:
    DeviceConnectionIndicator(DeviceConnectionState state, QString icon, std::function<void()> onTap, QWidget* parent = nullptr);

    // Draws the icon named at construction in the chip's colour (the window's symbol set);
    // without it the name is shown as text.
    void setIconPainter(std::function<QPixmap(const QString& icon, const QColor& color, int size)> painter);

    void setState(const DeviceConnectionState& state);
    const DeviceConnectionState& state() const { return m_state; }
    // The text shown now, for tests and accessibility.
    QString text() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    DeviceConnectionState m_state;
    QString m_icon;
    std::function<void()> m_onTap;
    std::function<QPixmap(const QString&, const QColor&, int)> m_iconPainter;
    QLabel* m_iconLabel = nullptr;
    QLabel* m_textLabel = nullptr;
    QLabel* m_markLabel = nullptr;
    QString m_fullText;
};

} // namespace zelvio
