#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "agents/hooks/hook_token.h"
#include "test_support.h"

namespace {

unsigned modeOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

} // namespace

TEST(HookToken, GeneratedTokensAreLongDistinctHex)
{
    const QByteArray a = HookToken::generate();
    const QByteArray b = HookToken::generate();
    EXPECT_EQ(a.size(), 64);
    EXPECT_TRUE(HookToken::isWellFormed(a));
    EXPECT_NE(a, b);
}

TEST(HookToken, WrittenOwnerOnlyUnderTheRuntimeFolderAndReadBack)
{
    const QString path = HookToken::defaultPath();
    EXPECT_EQ(path, qEnvironmentVariable("XDG_RUNTIME_DIR") + "/zelvio/hook-token");
    // A folder left too open by someone else is narrowed to its owner.
    QDir().mkpath(QFileInfo(path).absolutePath());
    ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0755);

    const QByteArray token = HookToken::generate();
    ASSERT_TRUE(HookToken::write(token, path));
    EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);

    qunsetenv(HookToken::environmentVariable);
    EXPECT_EQ(HookToken::read(path), token);
    const QByteArray fromEnvironment = HookToken::generate();
    qputenv(HookToken::environmentVariable, fromEnvironment);
    EXPECT_EQ(HookToken::read(path), fromEnvironment) << "the environment wins";
    qunsetenv(HookToken::environmentVariable);
    QFile::remove(path);
    EXPECT_TRUE(HookToken::read(path).isEmpty());
}

TEST(HookToken, CacheFolderWhenThereIsNoRuntimeFolder)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(HookToken::defaultPath(), qEnvironmentVariable("XDG_CACHE_HOME") + "/zelvio/hook-token");
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    qunsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(HookToken::defaultPath(), QDir::homePath() + "/.cache/zelvio/hook-token");
    qputenv("XDG_CACHE_HOME", cache);
    qputenv("XDG_RUNTIME_DIR", runtime);
}

TEST(HookToken, ComparisonAndWellFormedness)
{
    const QByteArray token(64, 'a');
    EXPECT_TRUE(HookToken::constantTimeEquals(token, token));
    EXPECT_FALSE(HookToken::constantTimeEquals(token, QByteArray(63, 'a') + 'b'));
    EXPECT_FALSE(HookToken::constantTimeEquals(token, token.left(63)));
    EXPECT_FALSE(HookToken::constantTimeEquals(token, QByteArray()));
    for (const QByteArray& bad : { QByteArray(), QByteArray(31, 'a'), QByteArray(64, 'g'), QByteArray(32, 'a') + "\n" })
        EXPECT_FALSE(HookToken::isWellFormed(bad)) << bad.constData();
}
