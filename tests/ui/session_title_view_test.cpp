// The session title: what the label shows, when it turns into a switcher, and what the
// switcher's entries and close buttons report.

#include "ui/session/session_title_view.h"

#include "ui/sidebar/project_icon_drawing.h"
#include "ui/style/symbol_button.h"

#include <QImage>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// Each call draws a new random id, so a test that compares ids has to keep the returned value
// instead of building it twice. Without a project argument projectName stays an empty optional,
// which means no project, not a project with an empty name.
SessionTitleData titled(const QString& name, std::optional<QString> project = std::nullopt)
{
    SessionTitleData data;
    data.id = QUuid::createUuid();
    data.name = name;
    data.projectName = std::move(project);
    return data;
}

// Reads a dynamic property of the label. A widget without that property yields an empty list too,
// so an isEmpty check passes both for no symbols and for no property.
QStringList symbolsOf(const QWidget* label)
{
    return label->property("symbols").toStringList();
}

} // namespace

TEST(SessionTitleView, TheLabelShowsTheProjectOnlyWithItsName)
{
    // The tags are there for the text format check below: under QLabel's default automatic format
    // they would turn into italics. Icon and colour are set without a project name, which shows
    // that the name alone decides whether the icon appears.
    SessionTitleData bare = titled(QStringLiteral("Fix <i>login</i>"));
    bare.projectIconName = QStringLiteral("star.fill");
    bare.projectColorHex = QStringLiteral("#FF9500");
    std::unique_ptr<QWidget> label(SharedSessionTitleView::makeLabel(bare, SharedSessionTitleView::Variant::Title, false, nullptr));
    EXPECT_EQ(label->findChild<sidebar::ProjectIconView*>(), nullptr);
    EXPECT_TRUE(symbolsOf(label.get()).isEmpty());
    EXPECT_EQ(label->findChild<QLabel*>(QStringLiteral("sessionName"))->textFormat(), Qt::PlainText);

    SessionTitleData withProject = titled(QStringLiteral("Docs"), QStringLiteral("Website"));
    // This text does not start with a hex digit, so no colour can be read from it and blue is
    // used. The icon name is left unset and falls back to the folder.
    withProject.projectColorHex = QStringLiteral("not a colour");
    label.reset(SharedSessionTitleView::makeLabel(withProject, SharedSessionTitleView::Variant::Title, true, nullptr));
    auto* icon = label->findChild<sidebar::ProjectIconView*>();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->iconName(), QStringLiteral("folder.fill"));
    EXPECT_EQ(icon->iconColor(), sidebar::projectColorForName(QStringLiteral("blue")));
    EXPECT_EQ(symbolsOf(label.get()), (QStringList { "chevron.right", "chevron.down" }));
}

TEST(SessionTitleView, TheProjectIconReadsAnyHexTextAndDrawsTheSymbolInItsColour)
{
    // The text is trimmed, then read as a hex number up to the first character that is no hex
    // digit. "FFF" is not a shorthand for white: 0xFFF is 0x000FFF, so red 0, green 15, blue 255.
    // "blue" gives just its leading b, 11, and so does not mean the named colour. In the
    // eight-digit form the leading 80 is dropped and the colour stays opaque, since QColor's
    // comparison includes alpha.
    const struct {
        QString hex;
        QColor expected;
    } cases[] = {
        { QStringLiteral("  ff9500\n"), QColor(255, 149, 0) },
        { QStringLiteral("#80FF9500"), QColor(255, 149, 0) },
        { QStringLiteral("FFF"), QColor(0, 15, 255) },
        { QStringLiteral("blue"), QColor(0, 0, 11) },
    };
    for (const auto& c : cases) {
        SessionTitleData data = titled(QStringLiteral("Docs"), QStringLiteral("Website"));
        data.projectIconName = QStringLiteral("star.fill");
        data.projectColorHex = c.hex;
        std::unique_ptr<QWidget> label(SharedSessionTitleView::makeLabel(data, SharedSessionTitleView::Variant::Title, false, nullptr));
        auto* icon = label->findChild<sidebar::ProjectIconView*>();
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->iconColor(), c.expected) << c.hex.toStdString();
        EXPECT_EQ(icon->size(), QSize(20, 20));
    }

    // The symbol stands on its own: the corners of the square stay clear, no filled tile behind it.
    SessionTitleData data = titled(QStringLiteral("Docs"), QStringLiteral("Website"));
    data.projectColorHex = QStringLiteral("#FF9500");
    std::unique_ptr<QWidget> label(SharedSessionTitleView::makeLabel(data, SharedSessionTitleView::Variant::Title, false, nullptr));
    auto* icon = label->findChild<sidebar::ProjectIconView*>();
    ASSERT_NE(icon, nullptr);
    QImage picture(icon->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it must be cleared before the alpha checks mean
    // anything. The render flags leave out the window background, so whatever is opaque afterwards
    // was painted by the icon itself.
    picture.fill(Qt::transparent);
    icon->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(qAlpha(picture.pixel(1, 1)), 0);
    EXPECT_EQ(qAlpha(picture.pixel(18, 18)), 0);
    bool drawnInColour = false;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = QColor::fromRgba(picture.pixel(x, y));
            // Full alpha keeps blended edge pixels out. #FF9500 is 255, 149, 0 and meets both
            // limits, while a white or light grey symbol would fail on its blue part.
            drawnInColour = drawnInColour || (pixel.alpha() == 255 && pixel.red() > 200 && pixel.blue() < 60);
        }
    }
    EXPECT_TRUE(drawnInColour);
}

TEST(SessionTitleView, OtherSessionsMakeItASwitcher)
{
    const SessionTitleData current = titled(QStringLiteral("Current"));
    const SessionTitleData first = titled(QStringLiteral("First"));
    const SessionTitleData second = titled(QStringLiteral("Second"), QStringLiteral("Project"));
    // The callbacks hold references to these lists, so both are declared before the title and
    // outlive it.
    QList<QUuid> selected;
    QList<QUuid> closed;
    SharedSessionTitleView title(current, {}, [&](const QUuid& id) { selected << id; }, [&](const QUuid& id) { closed << id; });
    title.show();
    EXPECT_FALSE(title.isSwitchable());
    title.clickTitle();
    EXPECT_FALSE(title.isShowingPopover());

    // The same widget becomes a switcher when its sessions change. The popover lists just the
    // other sessions, in the order given here, so the current one adds no third entry.
    title.setSessions(current, { first, second });
    ASSERT_TRUE(title.isSwitchable());
    QWidget* label = title.findChild<QWidget*>(QStringLiteral("titleLabel"));
    QTest::mouseClick(label, Qt::LeftButton);
    ASSERT_TRUE(title.isShowingPopover());
    const auto entries = title.popover()->findChildren<QWidget*>(QStringLiteral("switcherEntry"));
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->property("sessionId").toUuid(), first.id);

    auto closes = title.popover()->findChildren<ui::SymbolButton*>(QStringLiteral("switcherClose"));
    ASSERT_EQ(closes.size(), 2);
    // A click only reports the id and leaves the entry in place, because removing a session is up
    // to the owner of the list. The button therefore survives the first click, and the second
    // reports the same id again.
    closes[1]->click();
    closes[1]->click();
    EXPECT_EQ(closed, (QList<QUuid> { second.id, second.id }));
    EXPECT_TRUE(title.isShowingPopover()) << "closing leaves the switcher open";

    title.clickEntry(first.id);
    // Exactly one id also shows that the close clicks above did not count as choosing the second
    // session.
    EXPECT_EQ(selected, (QList<QUuid> { first.id }));
    EXPECT_FALSE(title.isShowingPopover());
}

TEST(SessionTitleView, WithoutCloseActionEntriesHaveNoCloseButton)
{
    SharedSessionTitleView title(titled(QStringLiteral("A")), { titled(QStringLiteral("B")) }, {}, {});
    title.show();
    title.clickTitle();
    ASSERT_TRUE(title.isShowingPopover());
    EXPECT_TRUE(title.popover()->findChildren<ui::SymbolButton*>(QStringLiteral("switcherClose")).isEmpty());
    // This id belongs to no entry and there is no select callback, yet the popover still has to
    // close.
    title.clickEntry(QUuid::createUuid());
    EXPECT_FALSE(title.isShowingPopover());
}

TEST(SessionTitleData, ValuesDifferingOnlyInIconBytesAreUnequal)
{
    // The copy shares the random id, so the two values start out equal. The byte arrays have the
    // same length and differ in their last byte, so comparing sizes would not tell them apart.
    SessionTitleData a = titled(QStringLiteral("A"), QStringLiteral("P"));
    SessionTitleData b = a;
    EXPECT_EQ(a, b);
    a.projectCustomIconData = QByteArray("\x89PNG1");
    b.projectCustomIconData = QByteArray("\x89PNG2");
    EXPECT_NE(a, b);
}
