#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "agents/hooks/hook_token.h"
#include "test_support.h"

using namespace zelvio;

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

    EXPECT_EQ(HookToken::read(path, QByteArray()), token);
    const QByteArray fromEnvironment = HookToken::generate();
    EXPECT_EQ(HookToken::read(path, fromEnvironment), fromEnvironment) << "the environment wins";
    QFile::remove(path);
    EXPECT_TRUE(HookToken::read(path, QByteArray()).isEmpty());
}

TEST(HookToken, CacheFolderWhenThereIsNoRuntimeFolder)
{
    QProcessEnvironment environment;
    environment.insert("HOME", "/home/ana");
    environment.insert("XDG_CACHE_HOME", "/var/cache/ana");
    EXPECT_EQ(HookToken::defaultPath(environment), "/var/cache/ana/zelvio/hook-token");
    environment.remove("XDG_CACHE_HOME");
    EXPECT_EQ(HookToken::defaultPath(environment), "/home/ana/.cache/zelvio/hook-token");
    environment.insert("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(HookToken::defaultPath(environment), "/run/user/1000/zelvio/hook-token");
}

// A link at the token's path, or in place of its folder, must not make us write or chmod
// whatever it points at; a folder of another user is not ours to use either.
TEST(HookToken, NeverWritesThroughALinkOrIntoAStrangersFolder)
{
    const QString outside = zelvio::test::makeTempDir(QStringLiteral("outside"));
    const QString victim = outside + "/victim";
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious");
    }
    ::chmod(QFile::encodeName(victim).constData(), 0644);
    ::chmod(QFile::encodeName(outside).constData(), 0755);
    const QByteArray token = HookToken::generate();

    // A link as the file: replaced by a private regular file; its target is untouched.
    const QString runtime = zelvio::test::makeTempDir(QStringLiteral("runtime"));
    QDir().mkpath(runtime + "/zelvio");
    ASSERT_TRUE(QFile::link(victim, runtime + "/zelvio/hook-token"));
    ASSERT_TRUE(HookToken::write(token, runtime + "/zelvio/hook-token"));
    EXPECT_FALSE(QFileInfo(runtime + "/zelvio/hook-token").isSymLink());
    EXPECT_EQ(modeOf(runtime + "/zelvio/hook-token"), 0600u);
    EXPECT_EQ(HookToken::read(runtime + "/zelvio/hook-token", QByteArray()), token);

    // A link as the folder: refused, and the linked folder keeps its mode.
    const QString linkedRuntime = zelvio::test::makeTempDir(QStringLiteral("runtime"));
    ASSERT_TRUE(QFile::link(outside, linkedRuntime + "/zelvio"));
    EXPECT_FALSE(HookToken::write(token, linkedRuntime + "/zelvio/hook-token"));

    // A folder that belongs to someone else: refused.
    const QString strangers = zelvio::test::makeTempDir(QStringLiteral("runtime"));
    QDir().mkpath(strangers + "/zelvio");
    if (::geteuid() == 0) {   // only root can give a folder away
        ASSERT_EQ(::chown(QFile::encodeName(strangers + "/zelvio").constData(), 65534, 65534), 0);
        EXPECT_FALSE(HookToken::write(token, strangers + "/zelvio/hook-token"));
    }

    EXPECT_EQ(modeOf(outside), 0755u);
    EXPECT_EQ(modeOf(victim), 0644u);
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "precious");
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList { "victim" });
}

// Children get the token through their prepared environment; ours stays as it was.
TEST(HookToken, EstablishingLeavesTheProcessEnvironmentAlone)
{
    const QByteArray before = qgetenv(HookToken::environmentVariable);
    const QByteArray token = HookToken::establish();
    EXPECT_TRUE(HookToken::isWellFormed(token));
    EXPECT_EQ(qgetenv(HookToken::environmentVariable), before);
    EXPECT_EQ(HookToken::read(HookToken::defaultPath(), QByteArray()), token);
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
