// scripts/screenshots end to end: the real application and the window's views under a
// private X server, and pictures that really show a window.

#include "terminal/xterm_palette.h"
#include "test_support.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

int distinctColours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

// The share of the picture that is not the colour of the screen's corner (Xvfb's root).
double coveredShare(const QImage& image)
{
    const QRgb root = image.pixel(image.width() - 1, image.height() - 1);
    qint64 covered = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            covered += image.pixel(x, y) != root;
    }
    return double(covered) / (qint64(image.width()) * image.height());
}

// The mean HSL lightness of the picture's pixels (0 to 255).
int meanLightness(const QImage& image)
{
    qint64 sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            sum += QColor(image.pixel(x, y)).lightness();
    }
    return int(sum / (qint64(image.width()) * image.height()));
}

} // namespace

TEST(Screenshots, TheScriptSavesPicturesThatShowTheWindow)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_FAIL() << "xvfb-run is missing; scripts/bootstrap installs it";
    const QString out = zelvio::test::makeTempDir(QStringLiteral("shots"));
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral(ZELVIO_SOURCE_DIR "/scripts/screenshots"),
                 { QStringLiteral("--build"), QStringLiteral(ZELVIO_BINARY_DIR), QStringLiteral("--out"), out });
    ASSERT_TRUE(script.waitForFinished(180'000)) << "the script did not end";
    ASSERT_EQ(script.exitCode(), 0) << script.readAll().toStdString();

    // The application's own window: mapped and drawn over a good part of the screen.
    const QImage app(QDir(out).filePath(QStringLiteral("zelvio.png")));
    ASSERT_FALSE(app.isNull());
    EXPECT_GT(coveredShare(app), 0.3);

    // The window's views in their main states: real content, not a flat fill.
    for (const char* name : { "empty", "shell-session", "agent-chat", "question-card", "tips", "voice", "debug-panel",
                              "settings-general", "settings-conversation", "onboarding", "dark", "question-card-dark" }) {
        const QImage picture(QDir(out).filePath(QLatin1String(name) + QStringLiteral(".png")));
        ASSERT_FALSE(picture.isNull()) << name;
        EXPECT_GE(picture.width(), 900) << name;
        EXPECT_GE(picture.height(), 600) << name;
        EXPECT_GT(distinctColours(picture), 40) << name;
    }
    // The sidebar and the new-session sheet, drawn on their own.
    for (const char* name : { "sidebar", "sidebar-project", "new-session" }) {
        const QImage picture(QDir(out).filePath(QLatin1String(name) + QStringLiteral(".png")));
        ASSERT_FALSE(picture.isNull()) << name;
        EXPECT_GT(distinctColours(picture), 10) << name;
    }
    // The session pictures differ from the empty state and from each other.
    const QImage empty(QDir(out).filePath(QStringLiteral("empty.png")));
    const QImage shell(QDir(out).filePath(QStringLiteral("shell-session.png")));
    const QImage chat(QDir(out).filePath(QStringLiteral("agent-chat.png")));
    EXPECT_NE(empty, shell);
    EXPECT_NE(shell, chat);
    // Both cards in both themes: the question is not the permission, and dark is dark.
    const QImage question(QDir(out).filePath(QStringLiteral("question-card.png")));
    const QImage chatDark(QDir(out).filePath(QStringLiteral("dark.png")));
    const QImage questionDark(QDir(out).filePath(QStringLiteral("question-card-dark.png")));
    EXPECT_NE(question, chat);
    EXPECT_NE(questionDark, chatDark);
    EXPECT_GT(meanLightness(chat), 150);
    EXPECT_GT(meanLightness(question), 150);
    EXPECT_LT(meanLightness(chatDark), 100);
    EXPECT_LT(meanLightness(questionDark), 100);
    // Each page shows itself, not the window it was opened from.
    const QImage debug(QDir(out).filePath(QStringLiteral("debug-panel.png")));
    const QImage general(QDir(out).filePath(QStringLiteral("settings-general.png")));
    const QImage conversation(QDir(out).filePath(QStringLiteral("settings-conversation.png")));
    EXPECT_NE(debug, shell);
    EXPECT_NE(general, conversation);
    EXPECT_NE(general, shell);

    // The changes panel, dark: drawn content (the diff editor too) on a dark ground.
    const QImage changes(QDir(out).filePath(QStringLiteral("git-dark.png")));
    ASSERT_FALSE(changes.isNull());
    EXPECT_GT(distinctColours(changes), 40);
    qint64 lightness = 0;
    qint64 samples = 0;
    for (int y = 0; y < changes.height(); y += 4) {
        for (int x = 0; x < changes.width(); x += 4, ++samples)
            lightness += QColor(changes.pixel(x, y)).lightness();
    }
    EXPECT_LT(double(lightness) / double(samples), 90.0);
    // The editor's half is drawn too, not left blank.
    EXPECT_GT(distinctColours(changes.copy(changes.width() / 2, 60, changes.width() / 2, changes.height() - 60)), 20);
    // Dark settings are dark, and the dark terminal shows every one of its 16 colours.
    const QImage settingsDark(QDir(out).filePath(QStringLiteral("settings-dark.png")));
    ASSERT_FALSE(settingsDark.isNull());
    EXPECT_LT(meanLightness(settingsDark), 100);
    EXPECT_NE(settingsDark, general);
    const QImage colours(QDir(out).filePath(QStringLiteral("terminal-colors.png")));
    ASSERT_FALSE(colours.isNull());
    QSet<QRgb> present;
    for (int y = 0; y < colours.height(); ++y)
        for (int x = 0; x < colours.width(); ++x)
            present.insert(colours.pixel(x, y) | 0xff000000);
    for (int index = 1; index < 16; ++index)
        EXPECT_TRUE(present.contains(zelvio::xtermColor(index))) << "colour " << index << " is not drawn";
}
