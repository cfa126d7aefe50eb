/*
 * Checks that switching autostart on and off creates and removes a desktop entry, and that the
 * program path in it is escaped as the desktop entry format needs. Each test builds an
 * AutostartEntry from the entry's path and the program's path, then looks at the disk or at
 * execLine() directly. The tests that write do so in a fresh temporary folder, so they share no
 * state and can run in any order. One test blocks the folder on purpose to see the failure come
 * back with a message.
 */
#include "platform/autostart/autostart_entry.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace zelvio {
namespace {

// A file that cannot be opened reads as empty, so a missing entry shows as failed text checks in
// the caller.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(AutostartEntry, DefaultPathIsUnderTheConfigFolder)
{
    // The expectation is built from the variable itself, so XDG_CONFIG_HOME has to be set before
    // this runs.
    EXPECT_EQ(AutostartEntry::defaultPath(), qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/zelvio.desktop"));
}

TEST(AutostartEntry, EnablingWritesAnEntryThatStartsHiddenAndDisablingRemovesIt)
{
    // The autostart folder is left unmade here: setEnabled(true) has to create it.
    const QString path = test::makeTempDir() + QStringLiteral("/autostart/zelvio.desktop");
    AutostartEntry entry(path, QStringLiteral("/opt/zelvio/bin/zelvio"));
    EXPECT_FALSE(entry.isEnabled());

    ASSERT_TRUE(entry.setEnabled(true));
    EXPECT_TRUE(entry.isEnabled());
    const QByteArray text = readAll(path);
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    // The newlines on both sides make this match a whole line, so an extra argument would fail it.
    EXPECT_TRUE(text.contains("\nExec=/opt/zelvio/bin/zelvio --hidden\n")) << text.constData();
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    // No temporary file of the atomic write stays behind.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList { QStringLiteral("zelvio.desktop") });

    ASSERT_TRUE(entry.setEnabled(false));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(entry.setEnabled(false)) << "removing an absent entry is no failure";
}

TEST(AutostartEntry, ProgramPathsWithReservedCharactersAreQuoted)
{
    // A space puts the program alone in double quotes, with --hidden outside them. Inside the
    // quotes $ and " get a backslash. A percent sign is doubled, since a single one starts a field
    // code, and needs no quotes.
    const struct {
        const char* program;
        const char* exec;
    } cases[] = {
        { "/usr/bin/zelvio", "/usr/bin/zelvio --hidden" },
        { "/home/a b/zelvio", "\"/home/a b/zelvio\" --hidden" },
        { "/home/$x/zel\"vio", "\"/home/\\$x/zel\\\"vio\" --hidden" },
        { "/home/100%/zelvio", "/home/100%%/zelvio --hidden" },
    };
    for (const auto& c : cases) {
        AutostartEntry entry(QStringLiteral("/unused"), QString::fromUtf8(c.program));
        EXPECT_EQ(entry.execLine(), QString::fromUtf8(c.exec)) << c.program;
    }
}

TEST(AutostartEntry, AFolderThatCannotBeMadeIsReported)
{
    const QString root = test::makeTempDir();
    // A plain file takes the name of the folder the entry needs. Making the folder then fails even
    // for root, whom a read-only parent would not stop.
    QFile blocker(root + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AutostartEntry entry(root + QStringLiteral("/autostart/zelvio.desktop"), QStringLiteral("zelvio"));
    const auto result = entry.setEnabled(true);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().isEmpty());
    EXPECT_FALSE(entry.isEnabled());
}

} // namespace
} // namespace zelvio
