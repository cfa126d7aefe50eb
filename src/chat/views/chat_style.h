#pragma once

#include <QColor>
#include <QFont>

class QPalette;

namespace zelvio {

// The colours and text styles of the chat views. Named colours follow the palette's
// lightness, so both the light and the dark theme read well; primary and secondary text
// come from the palette itself.
struct ChatStyle {
    QColor primary;
    QColor secondary;
    QColor grey;
    QColor systemGrey;
    QColor blue;
    QColor green;
    QColor red;
    QColor orange;
    QColor purple;
    QColor cyan;
    QColor teal;
    QColor white;
    QColor diffAdditionText;
    QColor diffDeletionText;
    // The translucent background of the floating cards.
    QColor material;
    // Red and green for titles on the material: deeper in the light theme and lighter in the
    // dark one than the named colours, so that the words read at 4.5:1 on it.
    QColor redTitle;
    QColor greenTitle;
    // The fill behind the white title of a card's leading answer, for the same contrast.
    QColor prominentBlue;

    QFont callout;
    QFont caption;
    QFont caption2;
    QFont headline;
    QFont subheadline;
    QFont mono10;
    QFont mono11;
    QFont mono11Medium;
    QFont mono11Semibold;
    QFont mono12;

    bool isDark = false;

    static ChatStyle fromPalette(const QPalette& palette);

    static QColor withAlpha(QColor color, double opacity);
    // The system font at `pointSize` pixels, optionally in the monospaced design.
    static QFont systemFont(double pointSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);
};

} // namespace zelvio
