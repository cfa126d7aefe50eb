/*
 * Tests icon handling with real files in temporary folders. CustomIconCache returns a null image
 * at first and signals iconLoaded when its attempt to decode has ended, so the cache tests ask
 * once, wait for the signal and ask again. saveCustomIcon instead returns its result directly, as
 * the path of the square copy or as nothing.
 */
#include "test_support.h"
#include "ui/sidebar/custom_icon_cache.h"

#include <QFile>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace zelvio::sidebar;

namespace {

TEST(CustomIconCache, DecodesOffTheWindowThreadScaledAndKeepsTheResult)
{
    const QString folder = zelvio::test::makeTempDir(QStringLiteral("icons"));
    const QString big = folder + QStringLiteral("/big.png");
    QImage(2000, 1000, QImage::Format_RGB32).save(big);
    CustomIconCache cache(96);
    QSignalSpy loaded(&cache, &CustomIconCache::iconLoaded);
    EXPECT_TRUE(cache.icon(big).isNull());
    ASSERT_TRUE(loaded.wait(5000));
    // The longer side is brought to 96 and the proportions are kept: 1000 * 96 / 2000 = 48.
    EXPECT_EQ(cache.icon(big).size(), QSize(96, 48));
    EXPECT_EQ(loaded.count(), 1);
}

TEST(CustomIconCache, MissingAndBrokenFilesGiveNoImage)
{
    const QString folder = zelvio::test::makeTempDir(QStringLiteral("icons"));
    const QString broken = folder + QStringLiteral("/broken.png");
    QFile file(broken);
    file.open(QIODevice::WriteOnly);
    // The content opens with the PNG signature, so the file looks like a PNG until its data is
    // decoded.
    file.write("\x89PNG\r\n\x1a\n garbage");
    file.close();
    CustomIconCache cache;
    QSignalSpy loaded(&cache, &CustomIconCache::iconLoaded);
    for (const QString& path : { broken, folder + QStringLiteral("/missing.png") }) {
        EXPECT_TRUE(cache.icon(path).isNull());
        // A failed attempt is signalled too; without that, this wait would time out.
        ASSERT_TRUE(loaded.wait(5000));
        EXPECT_TRUE(cache.icon(path).isNull());
    }
}

TEST(CustomIconCache, SavedIconsAreStretchedToTheSquareAndReplaceTheOldFile)
{
    const QString folder = zelvio::test::makeTempDir(QStringLiteral("icons"));
    const QString source = folder + QStringLiteral("/wide.png");
    QImage wide(400, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    wide.save(source);
    const QString target = folder + QStringLiteral("/out");
    const auto first = saveCustomIcon(source, QStringLiteral("ABC"), target);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, target + QStringLiteral("/ABC.png"));
    // Unlike in the cache, the proportions are not kept: 400 x 100 becomes 256 x 256.
    EXPECT_EQ(QImage(*first).size(), QSize(256, 256));
    EXPECT_EQ(saveCustomIcon(source, QStringLiteral("ABC"), target), first);
    EXPECT_FALSE(saveCustomIcon(folder + QStringLiteral("/none.png"), QStringLiteral("ABC"), target));
}

} // namespace
