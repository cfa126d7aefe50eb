#pragma once

// Readability of what a widget draws: the contrast between its text or symbol pixels and its
// background, measured on its real picture, so colours from palettes, style sheets and
// tinted icons are all caught.

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace zelvio::test {

// WCAG contrast ratio of two opaque colours (1 to 21).
inline double contrastRatio(const QColor& a, const QColor& b)
{
    auto luminance = [](const QColor& colour) {
        auto channel = [](int value) {
            const double c = value / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast between any pixel of the picture and its most common colour, which
// is its background.
inline double strongestContrast(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    if (counts.isEmpty())
        return 1.0;
    QRgb background = counts.begin().key();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > counts.value(background))
            background = it.key();
    double strongest = 1.0;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        strongest = std::max(strongest, contrastRatio(QColor(it.key()), QColor(background)));
    return strongest;
}

// Every visible label with text and every visible button with text or a symbol under `root`
// (only those inside `part`, when given) that reads at less than `minimum`, one per line as
// "name (class) 'text': ratio"; empty when all read. Each is measured in the picture of the
// whole of `root`, so it sits on what is really drawn behind it.
inline QString unreadableWidgets(QWidget* root, double minimum, const QWidget* part = nullptr)
{
    QApplication::processEvents();
    const QImage picture = root->grab().toImage();
    const qreal scale = picture.devicePixelRatio();
    QStringList found;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // Hidden, or clipped away by its parents (a panel sliding out).
        if (!widget->isVisibleTo(root) || widget->visibleRegion().isEmpty())
            continue;
        if (part && widget != part && !part->isAncestorOf(widget))
            continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->text().trimmed().isEmpty())
                continue;
            text = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (button->text().isEmpty() && button->icon().isNull())
                continue;
            text = button->text();
        } else {
            continue;
        }
        QRect area(widget->mapTo(root, QPoint(0, 0)) * scale, widget->size() * scale);
        // A button's frame is no part of its face: the face behind the title is what the
        // title must read on, and a dark or light outline is not the title.
        const int frame = qRound(3 * scale);
        if (qobject_cast<QAbstractButton*>(widget) && area.width() > 4 * frame && area.height() > 4 * frame)
            area.adjust(frame, frame, -frame, -frame);
        const double ratio = strongestContrast(picture.copy(area));
        if (ratio < minimum)
            found << QStringLiteral("%1 (%2 in %3) '%4': %5")
                         .arg(widget->objectName(), QString::fromLatin1(widget->metaObject()->className()),
                              widget->parentWidget() ? widget->parentWidget()->objectName() : QString(),
                              text.left(40), QString::number(ratio, 'f', 2));
    }
    return found.join(QLatin1Char('\n'));
}

} // namespace zelvio::test
