#pragma once

#include <QByteArray>
#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <optional>

namespace zelvio {

// A project's icon in a square: its symbol in white on a rounded square of its colour, or
// its custom image when it has one that can be read.
class ProjectIconView : public QWidget {
    Q_OBJECT

public:
    // `colorHex` that cannot be read gives blue.
    ProjectIconView(const QString& iconName, const QString& colorHex, const std::optional<QString>& customIconPath,
                    const std::optional<QByteArray>& customIconData, int size, QWidget* parent = nullptr);

    QString iconName() const { return m_iconName; }
    QColor color() const { return m_color; }
    bool hasCustomImage() const { return !m_custom.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_iconName;
    QColor m_color;
    QPixmap m_custom;
    int m_size;
};

} // namespace zelvio
