/*
 * Renders a bundled drawing in one chosen colour and checks the result pixel by pixel. The first
 * test draws the circle in outline and filled form and samples the ring, the centre and a corner.
 * The second passes names that lead to no drawing and expects null results from the image, icon
 * and sidebar functions. The third takes the sidebar's own route, from a symbol name and a named
 * system colour to a filled disc.
 */
#include "ui_base/tinted_symbol.h"
#include "ui/sidebar/sidebar_style.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// The bundled outline circle (r 10 of 24, stroke 2) drawn 48 pixels square: the pixel at
// (24, 4) lies inside the ring, the centre inside the circle.
const QString circleFile = QStringLiteral(":/sidebar/icons/circle.svg");
constexpr int side = 48;
// At 48 pixels the drawing is scaled by 2: the radius becomes 20 and the stroke 4, so the ring
// spans 18 to 22 pixels from the centre. This point is 20 away, in the middle of the stroke, clear
// of its smoothed edges. A different side needs different points.
const QPoint onRing(24, 4);
const QPoint centre(24, 24);

TEST(TintedSymbol, TakesTheColourWhereTheDrawingCoversAndNothingElsewhere)
{
    struct Case {
        const char* name;
        QColor color;
        ui_base::SymbolFill fill;
        QColor centreColor;
    };
    const QColor red(0xff, 0x3b, 0x30);
    const QColor halfBlue(0x00, 0x7a, 0xff, 128);
    const Case cases[] = {
        { "outline", red, ui_base::SymbolFill::outline, QColor(0, 0, 0, 0) },
        { "filled", red, ui_base::SymbolFill::filled, red },
        { "translucent outline", halfBlue, ui_base::SymbolFill::outline, QColor(0, 0, 0, 0) },
        { "translucent filled", halfBlue, ui_base::SymbolFill::filled, halfBlue },
    };
    for (const Case& c : cases) {
        const QImage image = ui_base::tintedSymbolImage(circleFile, c.color, side, c.fill);
        ASSERT_EQ(image.size(), QSize(side, side)) << c.name;
        const QColor ring = image.pixelColor(onRing);
        // rgb() leaves alpha out, so the colour is compared here and the translucency separately
        // below, with one step of slack for rounding.
        EXPECT_EQ(ring.rgb(), c.color.rgb()) << c.name;
        EXPECT_NEAR(ring.alpha(), c.color.alpha(), 1) << c.name;
        const QColor inside = image.pixelColor(centre);
        EXPECT_NEAR(inside.alpha(), c.centreColor.alpha(), 1) << c.name;
        // A clear centre has no colour worth comparing, and for the translucent fill only the
        // alpha is checked.
        if (c.centreColor.alpha() == 255) {
            EXPECT_EQ(inside.rgb(), c.centreColor.rgb()) << c.name;
        }
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << c.name;
    }
}

TEST(TintedSymbol, AMissingFileGivesNothing)
{
    EXPECT_TRUE(ui_base::tintedSymbolImage(QStringLiteral(":/sidebar/icons/none.svg"), Qt::red, side).isNull());
    EXPECT_TRUE(ui_base::tintedSymbol(QStringLiteral(":/sidebar/icons/none.svg"), Qt::red, 16).isNull());
    EXPECT_TRUE(sidebar::symbol(QStringLiteral("no.such.symbol"), Qt::red).isNull());
}

TEST(TintedSymbol, TheSidebarSwatchIsTheFilledCircle)
{
    const QColor teal = sidebar::systemColor(QStringLiteral("teal"));
    // The pixmap may come back larger than asked for on a high-density screen, so the centre is
    // taken from the real image size below.
    const QImage swatch = sidebar::symbol(QStringLiteral("circle.fill"), teal, side).pixmap(side, side).toImage();
    ASSERT_FALSE(swatch.isNull());
    EXPECT_EQ(swatch.pixelColor(swatch.width() / 2, swatch.height() / 2), teal);
}

} // namespace
