/*
 * Checks colour lookup by name and by enum, the faint look of dividers and the handling of
 * plain-text labels. Two fixed palettes, one light and one dark, are the input to the colour and
 * divider tests, so their results don't depend on the desktop's own theme. Most colour helpers are
 * handed a palette directly. The sidebar's helper takes none, so that test also installs the
 * palette application-wide for the length of one loop pass. The widgets here need a QApplication
 * to exist before the tests run.
 */
#include "ui_base/divider.h"
#include "ui_base/plain_text.h"
#include "ui_base/theme.h"

#include "chat/views/chat_style.h"
#include "contrast_check.h"
#include "sessions/views/task_colors.h"
#include "ui/sidebar/sidebar_style.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace zelvio;
using ui_base::Theme::SystemColor;

namespace {

// Sets window and base to one colour and both text roles to another, so a reader of either role of
// a pair gets the same answer. QPalette::setColor without a group covers the active, inactive and
// disabled groups alike.
QPalette paletteOf(const QColor& window, const QColor& text)
{
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Base, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    return palette;
}

const QPalette light = paletteOf(QColor(0xec, 0xec, 0xec), QColor(0x1d, 0x1d, 0x1f));
const QPalette dark = paletteOf(QColor(0x1e, 0x1e, 0x1e), QColor(0xe8, 0xe8, 0xea));

// Sets the application's palette for one test and puts the old one back.
class ApplicationPalette {
public:
    // The old palette is saved in the initialiser list, before the body replaces it. The
    // destructor then restores it even when a failed assertion leaves the scope early.
    explicit ApplicationPalette(const QPalette& palette) : m_old(QApplication::palette()) { QApplication::setPalette(palette); }
    ~ApplicationPalette() { QApplication::setPalette(m_old); }

private:
    QPalette m_old;
};

} // namespace

TEST(Theme, EachColourHasALightAndADarkValueAndUnknownNamesAreGray)
{
    EXPECT_FALSE(ui_base::Theme::isDark(light));
    EXPECT_TRUE(ui_base::Theme::isDark(dark));
    struct Case {
        const char* name;
        SystemColor color;
        QRgb lightValue;
        QRgb darkValue;
    };
    // Values are written as 0xRRGGBB with no alpha byte, and QColor::fromRgb ignores alpha, so the
    // expected colours are opaque. The last row looks up the unknown name "mauve" and expects the
    // gray pair, 0x8E8E93 and 0x98989D.
    const Case cases[] = {
        { "blue", SystemColor::blue, 0x007AFF, 0x0A84FF },       { "green", SystemColor::green, 0x34C759, 0x30D158 },
        { "orange", SystemColor::orange, 0xFF9500, 0xFF9F0A },   { "red", SystemColor::red, 0xFF3B30, 0xFF453A },
        { "purple", SystemColor::purple, 0xAF52DE, 0xBF5AF2 },   { "pink", SystemColor::pink, 0xFF2D55, 0xFF375F },
        { "yellow", SystemColor::yellow, 0xFFCC00, 0xFFD60A },   { "teal", SystemColor::teal, 0x5AC8FA, 0x64D2FF },
        { "gray", SystemColor::gray, 0x8E8E93, 0x98989D },       { "mauve", SystemColor::gray, 0x8E8E93, 0x98989D },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ui_base::Theme::systemColor(QString::fromLatin1(c.name), light), QColor::fromRgb(c.lightValue));
        EXPECT_EQ(ui_base::Theme::systemColor(QString::fromLatin1(c.name), dark), QColor::fromRgb(c.darkValue));
        EXPECT_EQ(ui_base::Theme::systemColor(c.color, light), QColor::fromRgb(c.lightValue));
        EXPECT_EQ(ui_base::Theme::systemColor(c.color, dark), QColor::fromRgb(c.darkValue));
    }
}

// The chat, the task list and the sidebar name the same colour the same way, in the light
// palette and in the dark one.
TEST(Theme, EveryViewTakesItsNamedColoursFromThePalette)
{
    for (const QPalette* palette : { &light, &dark }) {
        // The loop runs over pointers to the two constants, so comparing addresses tells which one
        // this pass uses.
        const bool isDark = palette == &dark;
        SCOPED_TRACE(isDark ? "dark" : "light");
        // Has to be in place before the table below is built, because sidebar::systemColor is
        // given a name and no palette.
        const ApplicationPalette application(*palette);
        const ChatStyle chat = ChatStyle::fromPalette(*palette);
        const auto named = [&](SystemColor color) { return ui_base::Theme::systemColor(color, *palette); };
        const std::pair<QColor, SystemColor> uses[] = {
            { chat.green, SystemColor::green },   { chat.teal, SystemColor::teal },
            { chat.blue, SystemColor::blue },     { chat.red, SystemColor::red },
            { chat.orange, SystemColor::orange }, { chat.purple, SystemColor::purple },
            { taskColor(TaskColor::Green, *palette), SystemColor::green },
            { taskColor(TaskColor::Blue, *palette), SystemColor::blue },
            { taskColor(TaskColor::Red, *palette), SystemColor::red },
            { taskColor(TaskColor::Orange, *palette), SystemColor::orange },
            { sidebar::systemColor(QStringLiteral("teal")), SystemColor::teal },
            { sidebar::systemColor(QStringLiteral("green")), SystemColor::green },
        };
        // QColor::name() gives "#rrggbb", so the comparison covers red, green and blue but leaves
        // out alpha.
        for (const auto& [used, color] : uses)
            EXPECT_EQ(used.name(), named(color).name()) << "colour " << int(color);
        EXPECT_EQ(chat.isDark, isDark);
    }
}

TEST(Divider, IsAFaintRuleInALightAndInADarkWindow)
{
    for (const QPalette* palette : { &light, &dark }) {
        SCOPED_TRACE(palette == &dark ? "dark" : "light");
        QWidget window;
        window.setPalette(*palette);
        // A filled background makes the grabbed pixels around the rules the palette's window
        // colour, which the contrasts below are measured against.
        window.setAutoFillBackground(true);
        window.resize(120, 60);
        auto* layout = new QVBoxLayout(&window);
        ui_base::Divider* horizontal = ui_base::divider(&window);
        ui_base::Divider* vertical = ui_base::divider(&window, Qt::Vertical);
        // Only the length is fixed here; the 1 pixel width checked below has to come from the
        // divider itself.
        vertical->setFixedHeight(20);
        layout->addWidget(horizontal);
        layout->addWidget(vertical);
        window.show();
        EXPECT_EQ(horizontal->height(), 1);
        EXPECT_EQ(vertical->width(), 1);
        const QImage picture = window.grab().toImage();
        const QColor background = palette->color(QPalette::Window);
        const QColor text = palette->color(QPalette::WindowText);
        for (ui_base::Divider* line : { horizontal, vertical }) {
            // Widget coordinates are logical, while the grabbed image is in device pixels. At a
            // ratio of 2, the logical point (60, 10) is read at pixel (120, 20).
            const QPoint middle = line->mapTo(&window, line->rect().center()) * picture.devicePixelRatio();
            const QColor drawn = picture.pixelColor(middle);
            // The two bounds work together: a rule in the background's own colour fails the first,
            // and one in the full text colour fails the second.
            EXPECT_GT(test::contrastRatio(drawn, background), 1.2) << "a rule that shows";
            EXPECT_LT(test::contrastRatio(drawn, background), test::contrastRatio(text, background) / 2)
                << "a line, not a stroke of text colour: " << drawn.name().toStdString();
        }
    }
}

TEST(PlainText, MarkupStaysTextAndOnlyAGivenColourIsSet)
{
    QLabel label;
    // Kept to show that a call without a colour leaves the label's palette alone.
    const QColor before = label.palette().color(QPalette::WindowText);
    ui_base::setPlainText(&label, QStringLiteral("<b>main</b>"));
    // A QLabel guesses its format by default and would show this string as a bold "main" without
    // the tags.
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.text(), "<b>main</b>");
    EXPECT_EQ(label.palette().color(QPalette::WindowText), before);
    ui_base::setPlainText(&label, QStringLiteral("+3"), QColor(0x34, 0xc7, 0x59));
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0x34, 0xc7, 0x59));
}
