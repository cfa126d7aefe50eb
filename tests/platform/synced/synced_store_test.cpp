/*
 * Exercises a key-value store kept in a JSON file, through real files in a temporary folder. Tests
 * set values, ask for a write and wait until nothing is pending before they read the file or edit
 * it from outside. Outside edits are made by free helper functions that bypass the store, and a
 * signal spy records what the store reports about them. The last two tests put unparsable bytes in
 * the file and check that these survive beside it.
 */
#include "platform/synced/synced_store.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace zelvio;
using namespace std::chrono_literals;

namespace {

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Missing or unparsable content becomes an empty object, so a comparison with the expected values
// fails instead of crashing.
QJsonObject readJsonFile(const QString& path)
{
    return QJsonDocument::fromJson(readBytes(path)).object();
}

// QSaveFile writes to a temporary file and commit() renames it over the path, so a reader sees
// either the old content or the new, and the path then names a different file.
void replaceAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    ASSERT_TRUE(file.commit());
}

// Keeps the same file and empties it first, so a reader can catch it empty or half written. The
// bytes are flushed at the latest when the QFile closes on return.
void rewriteInPlace(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A slow writer: the file sits empty for longer than the store's settle time.
void truncateThenWrite(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.flush();
    // The condition never holds, so this is a plain pause, eight times the 10ms that open() gives
    // the store.
    zelvio::test::waitFor([] { return false; }, 80);
    file.write(bytes);
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson();
}

// The pattern also matches the file itself. Sorting by name puts "synced.json" before
// "synced.json.unreadable-...", so entry 0 is the live file and entry 1 the copy kept aside.
QStringList filesBeside(const QString& path)
{
    const QFileInfo info(path);
    return QDir(info.absolutePath()).entryList({ info.fileName() + QStringLiteral("*") }, QDir::Files, QDir::Name);
}

class SyncedStoreTest : public ::testing::Test {
protected:
    // Each call makes a new store on the same path, which lets a test close one and read its file
    // back with another.
    std::unique_ptr<SyncedStore> open()
    {
        return std::make_unique<SyncedStore>(path, SyncedStore::Config { 10ms });
    }

    // Call this before reading or editing the file, or a late write of the store may get in
    // between. A timeout is recorded as a failure but returns only from this helper; the test
    // itself goes on.
    void settle(SyncedStore& store)
    {
        ASSERT_TRUE(zelvio::test::waitFor([&] { return !store.hasPendingWrites(); }));
    }

    // Must stay above path, which is built from it: members are initialised in the order they are
    // declared.
    const QString folder = zelvio::test::makeTempDir(QStringLiteral("synced"));
    const QString path = folder + QStringLiteral("/Zelvio/synced.json");
};

} // namespace

TEST_F(SyncedStoreTest, DefaultFileLivesInTheConfigFolder)
{
    EXPECT_TRUE(SyncedStore::defaultFilePath().endsWith(QStringLiteral("/Zelvio/synced.json")));
}

TEST_F(SyncedStoreTest, ValuesReachTheFileAndAreReadBackByANewStore)
{
    {
        auto store = open();
        store->setValue(QStringLiteral("cloud_voice_handoff"), false);
        store->setValue(QStringLiteral("cloud_tts_language"), QStringLiteral("fr"));
        // Set and removed before the write, so the key must not turn up in the file.
        store->setValue(QStringLiteral("gone"), 1);
        store->removeValue(QStringLiteral("gone"));
        store->synchronize();
        settle(*store);
        EXPECT_EQ(readJsonFile(path), (QJsonObject { { "cloud_voice_handoff", false }, { "cloud_tts_language", "fr" } }));
        store->setValue(QStringLiteral("cloud_tool_volume"), 0.5);
        // Destroyed with that last write still pending: it must not be lost.
    }
    auto reopened = open();
    EXPECT_EQ(reopened->values(), (QJsonObject { { "cloud_voice_handoff", false }, { "cloud_tts_language", "fr" },
                                                 { "cloud_tool_volume", 0.5 } }));
    // Undefined differs from a stored JSON null, so callers can tell a key that is absent.
    EXPECT_TRUE(reopened->value(QStringLiteral("missing")).isUndefined());
}

TEST_F(SyncedStoreTest, OwnWritesAreNotReportedAsExternal)
{
    auto store = open();
    QSignalSpy external(store.get(), &SyncedStore::externalChange);
    for (int i = 0; i < 20; ++i) {
        // The values run from 1.0 to 20.0. The last explicit synchronize comes at i = 18, so 20.0
        // reaches the file only through the store's own pending write.
        store->setValue(QStringLiteral("cloud_silence_duration"), 1.0 + i);
        if (i % 3 == 0)
            store->synchronize();
        // Lets queued events run between the writes, giving a mistaken report of an own write the
        // chance to appear.
        QCoreApplication::processEvents();
    }
    settle(*store);
    EXPECT_EQ(readJsonFile(path).value(QStringLiteral("cloud_silence_duration")).toDouble(), 20.0);
    // An outside edit afterwards: its report comes after any the own writes could have caused.
    QJsonObject edited = readJsonFile(path);
    // Starting from the file's current content leaves this key as the only difference.
    edited.insert(QStringLiteral("cloud_tool_volume"), 0.3);
    replaceAtomically(path, json(edited));
    ASSERT_TRUE(zelvio::test::waitFor([&] { return external.count() > 0; }));
    // Exactly one: a second report would have to come from the store's own writes.
    ASSERT_EQ(external.count(), 1);
    EXPECT_EQ(external.at(0).at(1).toStringList(), QStringList { QStringLiteral("cloud_tool_volume") });
}

// Another process edits the file, by atomic replace or by rewriting it in place; each
// edit arrives with the keys that changed, and watching goes on after the first.
TEST_F(SyncedStoreTest, OutsideEditsArriveAsServerChanges)
{
    // The same steps run for each way of writing, as each makes the file change on disk in a
    // different pattern.
    const struct {
        const char* name;
        std::function<void(const QString&, const QByteArray&)> write;
    } writers[] = {
        { "atomic replace", replaceAtomically },
        { "rewrite in place", rewriteInPlace },
        { "truncate, pause, write", truncateThenWrite },
    };
    for (const auto& writer : writers) {
        // The rounds share one path, so the file left by the previous writer must go before the
        // new store opens.
        QFile::remove(path);
        auto store = open();
        store->setValue(QStringLiteral("kept"), 1);
        store->setValue(QStringLiteral("changed"), 1);
        store->setValue(QStringLiteral("removed"), 1);
        store->synchronize();
        settle(*store);

        // Attached only after the store's own write has settled, so the count starts from the
        // outside edit.
        QSignalSpy external(store.get(), &SyncedStore::externalChange);
        writer.write(path, json({ { "kept", 1 }, { "changed", 2 }, { "added", true } }));
        ASSERT_TRUE(zelvio::test::waitFor([&] { return external.count() == 1; })) << writer.name;
        EXPECT_EQ(external[0][0].value<SyncedStore::ChangeReason>(), SyncedStore::ChangeReason::ServerChange);
        // "kept" is still 1 and is not listed. For the slow writer this also shows that the empty
        // moment was not reported, since that would have listed "kept" as removed.
        EXPECT_EQ(external[0][1].toStringList(), (QStringList { "added", "changed", "removed" })) << writer.name;
        EXPECT_EQ(store->value(QStringLiteral("changed")).toInt(), 2);
        EXPECT_FALSE(store->contains(QStringLiteral("removed")));

        // Only "changed" differs from the first edit, 2 to 3, so keys already reported must not
        // come again.
        writer.write(path, json({ { "kept", 1 }, { "changed", 3 }, { "added", true } }));
        ASSERT_TRUE(zelvio::test::waitFor([&] { return external.count() == 2; })) << writer.name << ": second edit";
        EXPECT_EQ(external[1][1].toStringList(), QStringList { "changed" });
    }
}

// A file we cannot parse may hold settings someone wants back: it is moved aside, never
// overwritten.
TEST_F(SyncedStoreTest, UnreadableFileAtStartIsKeptAside)
{
    const QByteArray garbage = "{ \"cloud_voice_handoff\": fals";
    // QFile does not create folders, and no store has been opened yet that could have made this
    // one.
    QDir().mkpath(QFileInfo(path).absolutePath());
    rewriteInPlace(path, garbage);

    auto store = open();
    EXPECT_TRUE(store->values().isEmpty());
    store->setValue(QStringLiteral("cloud_feedback_enabled"), false);
    store->synchronize();
    settle(*store);

    const QStringList files = filesBeside(path);
    ASSERT_EQ(files.size(), 2) << files.join(u',').toStdString();
    EXPECT_TRUE(files[1].startsWith(QStringLiteral("synced.json.unreadable-")));
    EXPECT_EQ(readBytes(QFileInfo(path).absolutePath() + u'/' + files[1]), garbage);
    // The new file holds just the key set after the failed read; nothing is salvaged from the
    // damaged text.
    EXPECT_EQ(readJsonFile(path), (QJsonObject { { "cloud_feedback_enabled", false } }));
}

TEST_F(SyncedStoreTest, UnreadableOutsideEditIsIgnoredAndKeptBeforeTheNextWrite)
{
    auto store = open();
    store->setValue(QStringLiteral("cloud_tool_volume"), 0.4);
    store->synchronize();
    settle(*store);

    QSignalSpy external(store.get(), &SyncedStore::externalChange);
    const QByteArray garbage = "not json at all";
    replaceAtomically(path, garbage);
    // The absence of a signal cannot be waited for, so the test gives the store a fixed time, far
    // above its 10ms, to react wrongly.
    zelvio::test::waitFor([] { return false; }, 150);
    EXPECT_EQ(external.count(), 0);
    EXPECT_EQ(store->value(QStringLiteral("cloud_tool_volume")).toDouble(), 0.4);

    // The damaged file stays in place until the store has something to write; this change is what
    // makes it move the file aside.
    store->setValue(QStringLiteral("cloud_tool_volume"), 0.6);
    store->synchronize();
    settle(*store);
    const QStringList files = filesBeside(path);
    ASSERT_EQ(files.size(), 2) << files.join(u',').toStdString();
    EXPECT_EQ(readBytes(QFileInfo(path).absolutePath() + u'/' + files[1]), garbage);
    EXPECT_EQ(readJsonFile(path).value(QStringLiteral("cloud_tool_volume")).toDouble(), 0.6);
}
