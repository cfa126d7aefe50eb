#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <optional>

class QPainter;

namespace zelvio {
struct RemoteProject;
}

namespace zelvio::sidebar {

// The colour of a stored project colour name, compared exactly; anything else is blue.
QColor projectColorForName(const QString& name);
// "#FF9500", "ff9500", "0xFF9500": the last six hexadecimal digits read from the start of
// the trimmed text without its "#" signs; blue when no digit starts it.
QColor projectColorFromHex(const QString& text);

// Draws a project's icon into `rect`: `image` when it is not null (fitted, rounded corners
// of 0.15 of the edge), otherwise the symbol in `color` at 0.65 of the edge.
void paintProjectIcon(QPainter& painter, const QRect& rect, const QString& iconName, const QColor& color,
                      const QImage& image);

// What a project summary row shows.
struct ProjectRowData {
    QUuid id;
    QString name;
    QString color;
    QString icon;
    std::optional<QByteArray> customIconData;
    int sessionCount = 0;
    bool hasRunningSessions = false;

    bool operator==(const ProjectRowData&) const = default;

    static ProjectRowData from(const RemoteProject& project, int sessionCount, bool hasRunningSessions);
};

// A project's icon in a square: a custom image from a file or from bytes, otherwise the
// symbol in the project's colour. Images are decoded once, scaled at decode time.
class ProjectIconView : public QWidget {
    Q_OBJECT
public:
    ProjectIconView(const QString& iconName, const QString& colorHex, const std::optional<QString>& customIconPath,
                    const std::optional<QByteArray>& customIconData, int size, QWidget* parent = nullptr);
    ProjectIconView(const RemoteProject& project, int size, QWidget* parent = nullptr);

    QString iconName() const { return m_iconName; }
    QColor iconColor() const { return m_color; }
    // The image drawn, null when the symbol is drawn.
    const QImage& image() const { return m_image; }

    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void loadImage(const std::optional<QString>& path, const std::optional<QByteArray>& data);

    QString m_iconName;
    QColor m_color;
    int m_size;
    QImage m_image;
};

// Decodes an image file or image bytes at most `edge` pixels on its longer side, refusing
// images whose header claims more than a sane size; null when it cannot be read.
QImage decodeIcon(const QString& path, int edge);
QImage decodeIcon(const QByteArray& data, int edge);

} // namespace zelvio::sidebar
