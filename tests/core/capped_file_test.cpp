#include "core/capped_file.h"

#include "test_support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvio {
namespace {

QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

struct CappedCase {
    const char* name;
    std::function<QString(const QString& folder)> make;   // returns the path to read
    std::optional<QByteArray> expected;                   // the content; nullopt: a failure
    const char* reason = "";                              // part of the failure text
};

// A project can hold anything where a settings file is expected: only a regular file within
// the cap is read, and nothing else is read at all (a FIFO would block for ever, a device or
// a sparse giant would fill the memory).
TEST(CappedFile, ReadsOnlyRegularFilesWithinTheCap)
{
    const qint64 cap = 1024;
    const CappedCase cases[] = {
        { "small file", [](const QString& f) { return writeFile(f + "/a.json", "{\"a\":1}"); }, QByteArray("{\"a\":1}") },
        { "exactly the cap", [](const QString& f) { return writeFile(f + "/full", QByteArray(1024, 'x')); },
          QByteArray(1024, 'x') },
        { "one byte over", [](const QString& f) { return writeFile(f + "/over", QByteArray(1025, 'x')); }, std::nullopt,
          "over the limit of 1024" },
        { "sparse gibibyte",
          [](const QString& f) {
              const QString path = f + "/sparse";
              QFile file(path);
              EXPECT_TRUE(file.open(QIODevice::WriteOnly));
              EXPECT_TRUE(file.resize(qint64(1) << 30));
              return path;
          },
          std::nullopt, "1073741824 bytes, over the limit" },
        { "fifo",
          [](const QString& f) {
              const QString path = f + "/fifo";
              EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
              return path;
          },
          std::nullopt, "not a regular file" },
        { "device", [](const QString&) { return QStringLiteral("/dev/zero"); }, std::nullopt, "not a regular file" },
        { "link to a small file",
          [](const QString& f) {
              writeFile(f + "/target", "{}");
              QFile::link(f + "/target", f + "/link");
              return f + "/link";
          },
          std::nullopt, "symbolic link" },
        { "folder", [](const QString& f) { return f; }, std::nullopt, "not a regular file" },
    };
    for (const CappedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.make(test::makeTempDir(QStringLiteral("capped")));
        const auto read = CappedFile::read(path, cap);
        if (c.expected) {
            ASSERT_TRUE(read) << read.error().toStdString();
            ASSERT_TRUE(read.value().has_value());
            EXPECT_EQ(*read.value(), *c.expected);
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().contains(QLatin1String(c.reason))) << read.error().toStdString();
    }

    const auto missing = CappedFile::read(test::makeTempDir(QStringLiteral("capped")) + "/none.json", cap);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing.value().has_value());
}

} // namespace
} // namespace zelvio
