/*
 * Turns stored icon data and colour texts into something drawable and paints a project's icon.
 * Both decodeIcon() overloads end in decode(), which limits the size before the pixels are read.
 * ProjectIconView decodes once in its constructor and afterwards only hands its stored image,
 * symbol name and colour to paintProjectIcon(), which any painter can use.
 */
#include "ui/sidebar/project_icon_drawing.h"

#include "core/remote_project.h"
#include "ui/sidebar/sidebar_style.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace zelvio::sidebar {

namespace {

// A header that claims more than this is not decoded: the file is broken or hostile.
constexpr int maxSourceEdge = 16384;

// Shrinks to fit a square of `edge` and never enlarges: with edge 384 a 4000 x 3000 photo is read
// as 384 x 288, and a 50 x 50 icon stays as it is. Because the bounds are square, a rotation
// applied by the auto transform still fits them.
QImage decode(QImageReader& reader, int edge)
{
    reader.setAutoTransform(true);
    const QSize source = reader.size();
    if (source.isValid()) {
        if (source.width() > maxSourceEdge || source.height() > maxSourceEdge)
            return {};
        if (source.width() > edge || source.height() > edge)
            reader.setScaledSize(source.scaled(edge, edge, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Needed when the header gave no size, or when the reader did not scale as asked.
    if (image.width() > edge || image.height() > edge)
        image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

QImage decodeIcon(const QString& path, int edge)
{
    QImageReader reader(path);
    return decode(reader, edge);
}

QImage decodeIcon(const QByteArray& data, int edge)
{
    QBuffer buffer;
    // The reader pulls from the buffer during decode(), so the buffer has to outlive it.
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return decode(reader, edge);
}

QColor projectColorForName(const QString& name)
{
    static const QStringList names { "blue", "purple", "pink", "red", "orange", "yellow", "green", "teal", "gray" };
    return systemColor(names.contains(name) ? name : QStringLiteral("blue"));
}

QColor projectColorFromHex(const QString& text)
{
    // "#FF9500" becomes FF9500 and gives 255, 149, 0. In "80FF9500" the first two digits are
    // dropped, with the same result. Fewer than six digits are read as a plain number: "f90" gives
    // 0, 15, 144.
    QString hex = text.trimmed();
    hex.remove(QLatin1Char('#'));
    int start = 0;
    if (hex.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        start = 2;
    int end = start;
    // Reading stops at the first character that is no hexadecimal digit; what follows it is
    // ignored.
    while (end < hex.size() && isxdigit(hex.at(end).toLatin1()))
        ++end;
    if (end == start)
        return systemColor(QStringLiteral("blue"));
    // Only the low 24 bits count, so reading the last six digits is the same as reading all.
    const QString digits = hex.mid(std::max(start, end - 6), std::min(6, end - start));
    const quint32 value = digits.toUInt(nullptr, 16);
    return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

void paintProjectIcon(QPainter& painter, const QRect& rect, const QString& iconName, const QColor& color,
                      const QImage& image)
{
    // The clip and the render hints set below must not leak into what the caller paints next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!image.isNull()) {
        // Small images are enlarged here as well. A 200 x 100 image in a 32 x 32 rect becomes 32 x
        // 16, centred, with a corner radius of 32 * 0.15 = 4.8.
        const QSize fitted = image.size().scaled(rect.size(), Qt::KeepAspectRatio);
        QRect target(QPoint(0, 0), fitted);
        target.moveCenter(rect.center());
        QPainterPath clip;
        const qreal radius = rect.width() * 0.15;
        clip.addRoundedRect(target, radius, radius);
        painter.setClipPath(clip);
        painter.drawImage(target, image);
    } else {
        const int edge = qRound(rect.width() * 0.65);
        QRect target(0, 0, edge, edge);
        target.moveCenter(rect.center());
        symbol(iconName, color, edge).paint(&painter, target);
    }
    painter.restore();
}

ProjectRowData ProjectRowData::from(const RemoteProject& project, int sessionCount, bool hasRunningSessions)
{
    // The values must follow the order in which the fields are declared: name, color and icon are
    // all strings, so a swap would still compile.
    return { project.id, project.name, project.color, project.icon, project.customIconData, sessionCount,
             hasRunningSessions };
}

ProjectIconView::ProjectIconView(const QString& iconName, const QString& colorHex,
                                 const std::optional<QString>& customIconPath,
                                 const std::optional<QByteArray>& customIconData, int size, QWidget* parent)
    : QWidget(parent)
    , m_iconName(iconName)
    , m_color(projectColorFromHex(colorHex))
    , m_size(size)
{
    loadImage(customIconPath, customIconData);
    setFixedSize(size, size);
}

ProjectIconView::ProjectIconView(const RemoteProject& project, int size, QWidget* parent)
    : QWidget(parent)
    , m_iconName(project.icon)
    , m_color(projectColorForName(project.color))
    , m_size(size)
{
    loadImage(std::nullopt, project.customIconData);
    setFixedSize(size, size);
}

// Reads m_size, so it may run only after the initialiser list. Decoding at four times the widget's
// size keeps the icon sharp on scaled screens: a size of 32 gives an edge of 128.
void ProjectIconView::loadImage(const std::optional<QString>& path, const std::optional<QByteArray>& data)
{
    // A path that cannot be read falls through to the bytes, and bytes that cannot be decoded
    // to the symbol.
    const int edge = m_size * 4;
    if (path)
        m_image = decodeIcon(*path, edge);
    if (m_image.isNull() && data)
        m_image = decodeIcon(*data, edge);
}

void ProjectIconView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintProjectIcon(painter, rect(), m_iconName, m_color, m_image);
}

} // namespace zelvio::sidebar
