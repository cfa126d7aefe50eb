/*
 * Drives GeneralSettingsView through its real widgets and checks changes where they end up: local
 * QSettings, the synced store file, the autostart file, the sleep callback or the application
 * palette. SettingsFixture supplies empty settings, and makePage adds a shown page whose sleep
 * callback appends to a list. The tests that switch themes directly use
 * ui::DesktopTheme::instance(), which the whole process shares, so they finish with the System
 * theme chosen. One test leaves the page out and measures plain Qt controls drawn in the dark
 * theme.
 */
#include "ui/settings/general_settings_view.h"

#include "contrast_check.h"
#include "l10n/l10n.h"
#include "settings_fixture.h"
#include "ui/settings/desktop_theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTest>

namespace zelvio {
namespace {

class GeneralSettingsTest : public test::SettingsFixture {
protected:
    // The page is given a plain pointer to the cloud service and a callback that captures this
    // fixture, so it must be destroyed before TearDown. Holding the returned pointer in a local
    // variable of the test ensures that.
    std::unique_ptr<GeneralSettingsView> makePage(AutostartEntry autostart)
    {
        auto page = std::make_unique<GeneralSettingsView>(
            cloud.get(), [this](SleepPreventionMode mode) { applied.append(mode); }, std::move(autostart));
        page->show();
        return page;
    }
    std::unique_ptr<GeneralSettingsView> makePage()
    {
        // Just the temporary folder is asked for here, not the autostart folder below it, so
        // writing the entry has to include making that folder.
        autostartPath = test::makeTempDir() + QStringLiteral("/autostart/zelvio.desktop");
        return makePage(AutostartEntry(autostartPath, QStringLiteral("/usr/bin/zelvio")));
    }

    // Returns null when no button is selected. A second selected button adds a failure without
    // ending the loop, and the last one found is returned.
    SharedThemeButton* selectedTheme(GeneralSettingsView& page)
    {
        SharedThemeButton* selected = nullptr;
        for (SharedThemeButton* button : page.sections()->themeButtons()) {
            if (button->isSelected()) {
                EXPECT_EQ(selected, nullptr) << "two theme buttons selected";
                selected = button;
            }
        }
        return selected;
    }

    QList<SleepPreventionMode> applied;
    QString autostartPath;
};

TEST_F(GeneralSettingsTest, ThemeButtonsStoreTheirThemeAndUnknownStoredTextShowsSystem)
{
    QSettings().setValue(appThemeKey, QStringLiteral("sepia"));
    auto page = makePage();
    // The buttons stand in the order System, Light, Dark, so index 2 below is dark and index 1 is
    // light.
    ASSERT_EQ(page->sections()->themeButtons().size(), 3);
    EXPECT_EQ(selectedTheme(*page)->theme(), AppTheme::System);

    QTest::mouseClick(page->sections()->themeButtons().at(2), Qt::LeftButton);
    EXPECT_EQ(storedValue(appThemeKey).toString(), QStringLiteral("dark"));
    EXPECT_EQ(selectedTheme(*page)->theme(), AppTheme::Dark);
    EXPECT_EQ(storedAppTheme(), AppTheme::Dark);

    QTest::mouseClick(page->sections()->themeButtons().at(1), Qt::LeftButton);
    EXPECT_EQ(storedValue(appThemeKey).toString(), QStringLiteral("light"));
}

// The colour of the drawn strokes of an icon; invalid when nothing is drawn.
QColor strokeColour(const QIcon& icon)
{
    // Antialiased edges are partly transparent, so the pixel with the highest alpha gives the full
    // stroke colour. The comparison is strict and starts from 0: alphas 0, 120, 255, 255 pick the
    // third pixel, and an icon with nothing but zeros leaves the colour invalid.
    const QImage image = icon.pixmap(QSize(13, 13)).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor strongest;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > (strongest.isValid() ? strongest.alpha() : 0))
                strongest = pixel;
        }
    }
    return strongest;
}

TEST_F(GeneralSettingsTest, ThemeButtonsAndSectionHeadersShowTheirSymbols)
{
    QSettings().setValue(appThemeKey, QStringLiteral("light"));
    auto page = makePage();
    for (SharedThemeButton* button : page->sections()->themeButtons()) {
        const QColor stroke = strokeColour(button->icon());
        ASSERT_TRUE(stroke.isValid()) << "no symbol on " << toString(button->theme()).toStdString();
        // This checks both directions: the selected button's symbol must be white, and a symbol on
        // an unselected button must not be.
        EXPECT_EQ(stroke.rgb() == QColor(Qt::white).rgb(), button->isSelected()) << toString(button->theme()).toStdString();
    }
    test::expectSectionHeaders(*page, {
        { "appearanceSection", "paintbrush", "appearance" },
        { "behaviorSection", "gearshape", "behavior" },
        { "systemSection", "desktopcomputer", "system" },
    });
}

bool isDarkApplication()
{
    QApplication::processEvents(); // widgets take the new palette from a posted event
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

TEST_F(GeneralSettingsTest, ChosenThemeRecoloursAtOnceAndTheDesktopMovesOnlySystem)
{
    // The instance outlives a single test, so both its inputs, the desktop's scheme and the app's
    // choice, are reset before the platform's own window colour is remembered for the comparison
    // at the end.
    ui::DesktopTheme& theme = ui::DesktopTheme::instance();
    theme.applyScheme(ui::DesktopTheme::Scheme::NoPreference);
    theme.setAppTheme(AppTheme::System);
    const QColor platformWindow = QApplication::palette().color(QPalette::Window);
    auto page = makePage();
    SharedThemeButton* system = page->sections()->themeButtons().at(0);
    SharedThemeButton* light = page->sections()->themeButtons().at(1);
    SharedThemeButton* dark = page->sections()->themeButtons().at(2);

    QTest::mouseClick(dark, Qt::LeftButton);
    EXPECT_TRUE(isDarkApplication());
    // The application palette alone would not show that the page took the colours over. This
    // relies on the events that isDarkApplication has just processed.
    EXPECT_LT(page->palette().color(QPalette::Window).lightness(), 128);
    QTest::mouseClick(light, Qt::LeftButton);
    EXPECT_FALSE(isDarkApplication());

    // An explicit choice is kept whatever the desktop says.
    theme.applyScheme(ui::DesktopTheme::Scheme::Dark);
    EXPECT_FALSE(isDarkApplication());
    QTest::mouseClick(dark, Qt::LeftButton);
    theme.applyScheme(ui::DesktopTheme::Scheme::Light);
    EXPECT_TRUE(isDarkApplication());

    // System follows the desktop's last word, and its later changes.
    QTest::mouseClick(system, Qt::LeftButton);
    // The desktop's last scheme was Light and arrived while Dark was chosen, so it must have been
    // remembered rather than dropped.
    EXPECT_FALSE(isDarkApplication());
    theme.applyScheme(ui::DesktopTheme::Scheme::Dark);
    EXPECT_TRUE(isDarkApplication());
    // A desktop without a preference gives back the platform's own palette.
    theme.applyScheme(ui::DesktopTheme::Scheme::NoPreference);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), platformWindow);
    EXPECT_EQ(storedAppTheme(), AppTheme::System);
}

TEST_F(GeneralSettingsTest, EveryTextAndSymbolReadsInBothThemes)
{
    auto page = makePage();
    page->resize(700, 900);
    for (const AppTheme chosen : { AppTheme::Dark, AppTheme::Light }) {
        ui::DesktopTheme::instance().setAppTheme(chosen);
        // Comparing the returned text with an empty string, rather than asking whether it is
        // empty, makes a failure print that text.
        EXPECT_EQ(test::unreadableWidgets(page.get(), 3.0).toStdString(), "") << toString(chosen).toStdString();
    }
    ui::DesktopTheme::instance().setAppTheme(AppTheme::System);
}

// The strongest contrast against the window of the pixels on the left edge of `area` (the
// middle third of its height), where every control draws its outline.
double leftEdgeContrast(const QImage& picture, const QRect& area, const QColor& window)
{
    // 1.0 is the lowest contrast ratio there is, that of two equal colours. For an area 30 high
    // starting at 0, bottom() is 29 and rows 10 to 19 are read, which leaves the corners out.
    // Reading two columns also catches an outline that starts one pixel in, and one strong pixel
    // is enough.
    double strongest = 1.0;
    for (int x = area.left(); x <= area.left() + 1; ++x)
        for (int y = area.top() + area.height() / 3; y <= area.bottom() - area.height() / 3; ++y)
            strongest = std::max(strongest, test::contrastRatio(QColor(picture.pixel(x, y)), window));
    return strongest;
}

TEST(DesktopThemeOutlines, EveryControlsOutlineReadsAgainstTheDarkWindow)
{
    ui::DesktopTheme::instance().setAppTheme(AppTheme::Dark);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* check = new QCheckBox(&window);
    auto* radio = new QRadioButton(&window);
    auto* field = new QLineEdit(&window);
    auto* spin = new QSpinBox(&window);
    auto* editableCombo = new QComboBox(&window);
    editableCombo->setEditable(true);
    const QList<QWidget*> controls { check, radio, field, spin, editableCombo };
    for (QWidget* control : controls)
        layout->addWidget(control);
    window.resize(300, 300);
    window.show();
    // Lets the layout place the controls and the palette reach them before the picture is taken;
    // positions and colours are read from that picture.
    QApplication::processEvents();
    const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor background = window.palette().color(QPalette::Window);
    ASSERT_LT(background.lightness(), 128);

    for (QWidget* control : controls) {
        // The picture covers the whole window, so the area has to be in window coordinates. They
        // are used directly as pixel positions, which holds at a device pixel ratio of 1.
        QRect area(control->mapTo(&window, QPoint(0, 0)), control->size());
        // A check box's or radio button's outline is its indicator's.
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            QStyleOptionButton option;
            option.initFrom(button);
            const auto element = qobject_cast<QCheckBox*>(button) ? QStyle::SE_CheckBoxIndicator
                                                                   : QStyle::SE_RadioButtonIndicator;
            // The style answers in the button's own coordinates, so the indicator is moved by the
            // button's place in the window. An indicator at (0, 4) in a button at (9, 20) is read
            // at (9, 24).
            area = button->style()->subElementRect(element, &option, button).translated(area.topLeft());
        }
        EXPECT_GE(leftEdgeContrast(picture, area, background), 3.0) << control->metaObject()->className();
    }
    ui::DesktopTheme::instance().setAppTheme(AppTheme::System);
}

TEST_F(GeneralSettingsTest, SleepPreventionIsStoredDescribedAndApplied)
{
    QSettings().setValue(sleepPreventionModeKey, QStringLiteral("sometimes"));
    auto page = makePage();
    EXPECT_EQ(page->sleepPreventionPicker()->currentIndex(), 0) << "an unknown text reads as never";
    EXPECT_EQ(page->sleepPreventionDescription()->text(),
              GeneralSettingsView::sleepPreventionDescriptionText(SleepPreventionMode::Never));
    EXPECT_TRUE(applied.isEmpty()) << "the starting value is not a change";

    // The picker's indexes stand for never (0), idle only (1) and always (2).
    page->sleepPreventionPicker()->setCurrentIndex(2);
    EXPECT_EQ(storedValue(sleepPreventionModeKey).toString(), QStringLiteral("always"));
    EXPECT_EQ(page->sleepPreventionDescription()->text(),
              GeneralSettingsView::sleepPreventionDescriptionText(SleepPreventionMode::Always));
    EXPECT_EQ(applied, QList<SleepPreventionMode> { SleepPreventionMode::Always });

    page->sleepPreventionPicker()->setCurrentIndex(2); // the mode already shown
    // QComboBox signals no index change when the index stays the same, so the callback must not
    // run a second time.
    EXPECT_EQ(applied.size(), 1);
    page->sleepPreventionPicker()->setCurrentIndex(1);
    EXPECT_EQ(storedValue(sleepPreventionModeKey).toString(), QStringLiteral("idleOnly"));
    EXPECT_EQ(applied.last(), SleepPreventionMode::IdleOnly);
}

TEST_F(GeneralSettingsTest, StartAtLoginWritesAndRemovesTheAutostartEntry)
{
    auto page = makePage();
    // The toggle starts unchecked on cleared settings, so the first click asks for the entry and
    // the second one takes it away.
    page->startAtLoginToggle()->click();
    EXPECT_TRUE(storedValue(startAtLoginKey).toBool());
    ASSERT_TRUE(QFileInfo::exists(autostartPath));

    page->startAtLoginToggle()->click();
    EXPECT_FALSE(storedValue(startAtLoginKey).toBool());
    EXPECT_FALSE(QFileInfo::exists(autostartPath));

    page->restoreSessionsToggle()->click();
    EXPECT_TRUE(storedValue(restoreSessionsKey).toBool());
}

TEST_F(GeneralSettingsTest, RefusedStartAtLoginTurnsTheToggleBackOnce)
{
    const QString root = test::makeTempDir();
    QFile blocker(root + QStringLiteral("/autostart")); // a file where the folder must go
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto page = makePage(AutostartEntry(root + QStringLiteral("/autostart/zelvio.desktop"), QStringLiteral("zelvio")));
    QSignalSpy toggled(page->startAtLoginToggle(), &QCheckBox::toggled);

    page->startAtLoginToggle()->click();
    EXPECT_FALSE(page->startAtLoginToggle()->isChecked());
    EXPECT_FALSE(storedValue(startAtLoginKey).toBool());
    // The click itself emits toggled once, with true. Turning the box back has to be silent; a
    // second signal would make the count 2 and could run the handler again.
    EXPECT_EQ(toggled.count(), 1) << "the restored value must not start another attempt";
}

TEST_F(GeneralSettingsTest, BehaviourTogglesWriteTheSyncedStoreAndFollowOutsideChanges)
{
    auto page = makePage();
    QCheckBox* autoActivate = page->sections()->autoActivateVoiceToggle();
    QCheckBox* handoff = page->sections()->voiceHandoffToggle();
    // With an empty store the two defaults differ, off and on, so one click on each must write
    // opposite values.
    EXPECT_FALSE(autoActivate->isChecked());
    EXPECT_TRUE(handoff->isChecked());

    autoActivate->click();
    handoff->click();
    const QJsonObject synced = storedSyncedValues();
    EXPECT_EQ(synced.value(QStringLiteral("cloud_auto_activate_voice")), QJsonValue(true));
    EXPECT_EQ(synced.value(QStringLiteral("cloud_voice_handoff")), QJsonValue(false));

    // A change from another machine lands in the store and is announced.
    store->setValue(QStringLiteral("cloud_auto_activate_voice"), false);
    // The click above left the box checked, so it can only become unchecked by taking over the new
    // value once the change is announced.
    cloud->handleExternalChange(0, { QStringLiteral("cloud_auto_activate_voice") });
    EXPECT_FALSE(autoActivate->isChecked());
}

} // namespace
} // namespace zelvio
