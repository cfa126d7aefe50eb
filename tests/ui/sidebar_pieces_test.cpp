// The small sidebar pieces: the settings-category rows and the footer button look.

#include "l10n/l10n.h"
#include "ui/sidebar/settings_category_row.h"
#include "ui/sidebar/sidebar_button.h"
#include "test_support.h"

#include <QEnterEvent>
#include <QTest>
#include <gtest/gtest.h>

using namespace zelvio;

TEST(SettingsCategoryRow, ShowsEachCategorysTitleAndSymbol)
{
    // Titles are compared through their lookup keys, so the test holds in whatever language is
    // loaded, while symbol names are compared literally.
    const QList<std::tuple<SettingsCategory, const char*, const char*>> cases {
        { SettingsCategory::General, "settings_general", "gearshape" },
        { SettingsCategory::Conversation, "settings_conversation", "bubble.left.and.bubble.right" },
        { SettingsCategory::Devices, "settings_devices", "iphone" },
        { SettingsCategory::Agent, "settings_agent", "sparkles" },
        { SettingsCategory::Advanced, "settings_advanced", "gearshape.2" },
    };
    for (const auto& [category, key, symbol] : cases) {
        SettingsCategoryRow row(category, false);
        EXPECT_EQ(row.title(), L10n::lookup(QLatin1String(key)));
        EXPECT_EQ(row.symbol(), QLatin1String(symbol));
    }
}

TEST(SettingsCategoryRow, OnlyAHoveredRowThatIsNotSelectedShowsTheFill)
{
    SettingsCategoryRow row(SettingsCategory::Agent, false);
    row.show();
    // The enter event is built and sent by hand, so the result does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(&row, &enter);
    EXPECT_TRUE(row.showsHoverFill());
    row.setSelected(true);
    EXPECT_FALSE(row.showsHoverFill());
    // Selection is cleared before the leave event. A selected row hides the fill anyway, so
    // otherwise the last check would pass even if leaving had no effect.
    row.setSelected(false);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&row, &leave);
    EXPECT_FALSE(row.showsHoverFill());
}

TEST(SidebarButton, DimsWhileHeldAndFadesItsHoverFill)
{
    SidebarButton button(QIcon(), QStringLiteral("New Session"));
    button.show();
    QTest::mousePress(&button, Qt::LeftButton);
    // The opacity moves over time, so the test polls for the end value, 0.7 while held and 1.0
    // after release. The 1e-9 absorbs floating-point error in the last step.
    EXPECT_TRUE(test::waitFor([&] { return button.pressedOpacity() <= 0.7 + 1e-9; }));
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_TRUE(test::waitFor([&] { return button.pressedOpacity() >= 1.0 - 1e-9; }));
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(&button, &enter);
    // The hover flag is expected as soon as the event is handled, whereas the fill amount needs
    // time to climb to 1.
    EXPECT_TRUE(button.isHovered());
    EXPECT_TRUE(test::waitFor([&] { return button.hoverAmount() >= 1.0 - 1e-9; }));
}
