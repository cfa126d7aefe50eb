/*
 * Exercises the cloud settings service against a real synced store backed by a JSON file in a
 * temporary directory. Setters pass values through the service into the store and from there to
 * the file; changes made elsewhere come back through the store, or through a direct call to the
 * change handler, and surface as signals and a counter. The fixture can rebuild both objects on
 * the same path, which is how restarts, key prefixes and development mode are tested. The service
 * works on a plain pointer to the store, so the store has to be created first.
 */
#include "state/cloud_settings_service.h"

#include "platform/synced/synced_store.h"
#include "test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

using namespace zelvio;
using namespace std::chrono_literals;

namespace {

using Setting = CloudSettingsService::Setting;

// A file that cannot be opened and one that holds no valid JSON object both give an empty object,
// so a caller sees either problem only as absent keys.
QJsonObject readJsonFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Writes the file the way another process (or a sync tool) would: whole, atomically.
void writeFromOutside(const QString& path, const QJsonObject& values)
{
    QSaveFile file(path);
    // A failed ASSERT leaves only this helper, not the test that called it. The test would go on
    // and fail later, while waiting for a change that was not written.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(values).toJson());
    ASSERT_TRUE(file.commit());
}

// Every test gets its own instance with a fresh path, and opens the service in its default form
// before the test body runs.
class CloudSettingsTest : public ::testing::Test {
protected:
    CloudSettingsTest() { open(); }

    // Rebuilds store and service on the same file, which acts as a restart: only what reached the
    // file carries over. The service goes first because it holds a plain pointer to the store.
    // Pointers a test took from the old objects, such as those given to a signal spy, do not refer
    // to the new ones, so spies must be created after this call.
    void open(bool developmentMode = false, const std::optional<QString>& prefix = std::nullopt)
    {
        service.reset();
        store.reset();
        store = std::make_unique<SyncedStore>(path, SyncedStore::Config { 10ms });
        service = std::make_unique<CloudSettingsService>(store.get(), prefix, true, developmentMode);
    }

    const QString path = zelvio::test::makeTempDir(QStringLiteral("cloud")) + QStringLiteral("/synced.json");
    // Members are destroyed in reverse order, so keeping the store above the service means the
    // service is gone before the store it points to.
    std::unique_ptr<SyncedStore> store;
    std::unique_ptr<CloudSettingsService> service;
};

} // namespace

// An absent key reads as the default of its setting. The language has no default text and reads as
// an empty optional.
TEST_F(CloudSettingsTest, EmptyStoreReadsTheDefaults)
{
    EXPECT_FALSE(service->ttsLanguage());
    EXPECT_DOUBLE_EQ(service->silenceDuration(), 1.5);
    EXPECT_FALSE(service->autoActivateVoice());
    EXPECT_TRUE(service->voiceHandoff());
    EXPECT_FALSE(service->disableCoAuthorship());
    EXPECT_TRUE(service->feedbackEnabled());
    EXPECT_FLOAT_EQ(service->feedbackVolume(), 0.8f);
    EXPECT_FLOAT_EQ(service->toolVolume(), 0.7f);
    EXPECT_FLOAT_EQ(service->processingVolume(), 0.7f);
    EXPECT_EQ(service->externalChangeCounter(), 0);
}

// The keys are compared in enumeration order, so reordering the settings fails here just as
// renaming a key does. The key texts are what existing files contain; a changed text would make a
// saved value read as its default.
TEST_F(CloudSettingsTest, StoreKeysAreTheNineCloudKeys)
{
    QStringList keys;
    for (int i = 0; i < CloudSettingsService::settingCount; ++i)
        keys.append(CloudSettingsService::storeKey(static_cast<Setting>(i)));
    EXPECT_EQ(keys, (QStringList { "cloud_tts_language", "cloud_silence_duration", "cloud_auto_activate_voice",
                                   "cloud_voice_handoff", "cloud_disable_co_authorship", "cloud_feedback_enabled",
                                   "cloud_feedback_volume", "cloud_tool_volume", "cloud_processing_volume" }));
}

TEST_F(CloudSettingsTest, WritingTheCurrentValueWritesAndNotifiesNothing)
{
    QSignalSpy handoff(service.get(), &CloudSettingsService::voiceHandoffChanged);
    QSignalSpy volume(service.get(), &CloudSettingsService::toolVolumeChanged);
    service->setVoiceHandoff(true);
    service->setToolVolume(0.7f);
    service->setTtsLanguage(std::nullopt);
    EXPECT_EQ(handoff.count() + volume.count(), 0);
    EXPECT_TRUE(store->values().isEmpty());

    service->setToolVolume(0.25f);
    service->setToolVolume(0.25f);
    EXPECT_EQ(volume.count(), 1);
    // An exact comparison works here because 0.25 has an exact binary form, both as float and as
    // double.
    EXPECT_EQ(store->value(QStringLiteral("cloud_tool_volume")).toDouble(), 0.25);
}

// An absent language is stored as a missing key, not as a null or empty value.
TEST_F(CloudSettingsTest, AbsentLanguageRemovesTheKey)
{
    service->setTtsLanguage(QStringLiteral("es"));
    EXPECT_EQ(service->ttsLanguage(), QStringLiteral("es"));
    EXPECT_TRUE(store->contains(QStringLiteral("cloud_tts_language")));
    service->setTtsLanguage(std::nullopt);
    EXPECT_FALSE(store->contains(QStringLiteral("cloud_tts_language")));
    EXPECT_FALSE(service->ttsLanguage());
}

// Someone may edit the file by hand: a value of another kind reads as the default. In
// particular a 0 or 1 is not a flag, and a flag is not a volume.
TEST_F(CloudSettingsTest, StoredValuesOfAnotherKindReadAsTheDefault)
{
    store->setValue(QStringLiteral("cloud_silence_duration"), QStringLiteral("2.5"));
    store->setValue(QStringLiteral("cloud_voice_handoff"), 0);
    store->setValue(QStringLiteral("cloud_auto_activate_voice"), 1);
    store->setValue(QStringLiteral("cloud_feedback_volume"), true);
    store->setValue(QStringLiteral("cloud_tts_language"), 7);
    EXPECT_DOUBLE_EQ(service->silenceDuration(), 1.5);
    EXPECT_TRUE(service->voiceHandoff());
    EXPECT_FALSE(service->autoActivateVoice());
    EXPECT_FLOAT_EQ(service->feedbackVolume(), 0.8f);
    EXPECT_FALSE(service->ttsLanguage());

    // Integers are accepted where a decimal number is expected, since JSON makes no distinction
    // between 2 and 2.0. The text "2.5" above is refused although it could be parsed.
    store->setValue(QStringLiteral("cloud_silence_duration"), 2);
    EXPECT_DOUBLE_EQ(service->silenceDuration(), 2.0) << "a whole number is still a duration";
}

// Widening 0.7f to double gives about 0.69999999, which would not equal 0.7. The exact comparison
// holds only if the setter goes through the shortest decimal that identifies the float, and
// reading it back must give the same float again.
TEST_F(CloudSettingsTest, VolumesAreStoredAsTheirShortestDecimal)
{
    service->setFeedbackVolume(0.7f);
    EXPECT_EQ(store->value(QStringLiteral("cloud_feedback_volume")).toDouble(), 0.7);
    EXPECT_FLOAT_EQ(service->feedbackVolume(), 0.7f);
}

// Either the constructor flag or the environment variable is enough to switch the mode on, so each
// row uses one of them alone.
TEST_F(CloudSettingsTest, DevelopmentModeKeepsValuesInMemory)
{
    const struct {
        const char* name;
        const char* variable;
        const char* value;
        bool flag;
    } cases[] = {
        { "constructor flag", nullptr, nullptr, true },
        { "settings variable", CloudSettingsService::developmentModeVariable, "true", false },
    };
    for (const auto& c : cases) {
        // The variable is set before open() so that it is in place when the service is
        // constructed.
        if (c.variable)
            qputenv(c.variable, c.value);
        store.reset();
        QFile::remove(path);
        open(c.flag);
        // The stored false is the opposite of the default, so reading true shows that the value
        // did not come from the store.
        store->setValue(QStringLiteral("cloud_feedback_enabled"), false);
        EXPECT_TRUE(service->isDevelopmentMode()) << c.name;
        EXPECT_TRUE(service->feedbackEnabled()) << c.name << ": the store is not read";

        QSignalSpy spy(service.get(), &CloudSettingsService::silenceDurationChanged);
        service->setSilenceDuration(0.5);
        service->setSilenceDuration(0.5);
        EXPECT_EQ(spy.count(), 1) << c.name;
        EXPECT_DOUBLE_EQ(service->silenceDuration(), 0.5) << c.name;
        EXPECT_FALSE(store->contains(QStringLiteral("cloud_silence_duration"))) << c.name;
        if (c.variable)
            qunsetenv(c.variable);
    }
    // With the variable removed and no flag passed, a newly built service is back in normal mode,
    // so the mode does not stick to the file or the process.
    open();
    EXPECT_FALSE(service->isDevelopmentMode());
}

// Numbers outside the four known reasons keep their value in the text, and a missing reason is
// shown as -1.
TEST_F(CloudSettingsTest, ChangeReasonNames)
{
    const struct {
        std::optional<qint64> reason;
        const char* name;
    } cases[] = {
        { 0, "server" }, { 1, "initial_sync" }, { 2, "quota_violation" }, { 3, "account_change" },
        { 7, "unknown(7)" }, { std::nullopt, "unknown(-1)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CloudSettingsService::changeReasonName(c.reason), QLatin1String(c.name));
}

namespace {

// Kept at namespace scope because a Qt message handler is a plain function pointer and cannot
// capture a local list.
QStringList capturedLog;

// Only the category of the service is recorded, so unrelated Qt messages cannot upset the exact
// comparison of the log.
void captureMessages(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (QLatin1String(context.category) == QLatin1String("ai.zelvio.CloudSettings"))
        capturedLog.append(message);
}

} // namespace

// One call that names two keys raises the counter by one, not by two, while each named setting
// gets its own signal and an unnamed one stays silent.
TEST_F(CloudSettingsTest, ExternalChangeCountsLogsAndSignalsTheNamedSettings)
{
    QSignalSpy counter(service.get(), &CloudSettingsService::externalChangeCounterChanged);
    QSignalSpy tool(service.get(), &CloudSettingsService::toolVolumeChanged);
    QSignalSpy feedback(service.get(), &CloudSettingsService::feedbackVolumeChanged);
    QSignalSpy silence(service.get(), &CloudSettingsService::silenceDurationChanged);

    capturedLog.clear();
    // The handler is swapped only around the call under test and the previous one put back before
    // the expectations, so their output is not routed through the capture.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessages);
    QLoggingCategory::setFilterRules(QStringLiteral("ai.zelvio.CloudSettings.info=true"));
    service->handleExternalChange(1, { QStringLiteral("cloud_tool_volume"), QStringLiteral("cloud_feedback_volume") });
    qInstallMessageHandler(previous);

    EXPECT_EQ(service->externalChangeCounter(), 1);
    EXPECT_EQ(counter.count(), 1);
    EXPECT_EQ(tool.count(), 1);
    EXPECT_EQ(feedback.count(), 1);
    EXPECT_EQ(silence.count(), 0);
    EXPECT_EQ(capturedLog, QStringList { "iCloud sync (initial_sync): cloud_tool_volume, cloud_feedback_volume" });
}

// The prefix applies in both directions: to keys written to the store and to keys reported by an
// outside change. Several services with different prefixes can thus use one store without reacting
// to each other's keys.
TEST_F(CloudSettingsTest, PrefixIsPutBeforeEveryKey)
{
    open(false, QStringLiteral("test_"));
    service->setAutoActivateVoice(true);
    EXPECT_TRUE(store->value(QStringLiteral("test_cloud_auto_activate_voice")).toBool());
    EXPECT_FALSE(store->contains(QStringLiteral("cloud_auto_activate_voice")));

    QSignalSpy spy(service.get(), &CloudSettingsService::autoActivateVoiceChanged);
    service->handleExternalChange(0, { QStringLiteral("cloud_auto_activate_voice") });
    EXPECT_EQ(spy.count(), 0) << "a key without the prefix belongs to someone else";
    service->handleExternalChange(0, { QStringLiteral("test_cloud_auto_activate_voice") });
    EXPECT_EQ(spy.count(), 1);
}

// Nothing waits for pending writes before open(), so this also requires that all values are in the
// file by the time the old store is destroyed.
TEST_F(CloudSettingsTest, SettingsSurviveARestart)
{
    service->setTtsLanguage(QStringLiteral("de"));
    service->setSilenceDuration(0.75);
    service->setDisableCoAuthorship(true);
    service->setProcessingVolume(0.3f);
    open();
    EXPECT_EQ(service->ttsLanguage(), QStringLiteral("de"));
    EXPECT_DOUBLE_EQ(service->silenceDuration(), 0.75);
    EXPECT_TRUE(service->disableCoAuthorship());
    EXPECT_FLOAT_EQ(service->processingVolume(), 0.3f);
    EXPECT_EQ(readJsonFile(path).value(QStringLiteral("cloud_tts_language")).toString(), QStringLiteral("de"));
}

TEST_F(CloudSettingsTest, AnOutsideEditOfTheFileArrivesAsAServerChange)
{
    service->setFeedbackEnabled(false);
    // The service's own write must be on disk first. Otherwise the file read below could lack the
    // feedback flag, and writing it back would drop the value that the last expectation looks for.
    ASSERT_TRUE(zelvio::test::waitFor([&] { return !store->hasPendingWrites(); }));

    QSignalSpy counter(service.get(), &CloudSettingsService::externalChangeCounterChanged);
    QSignalSpy silence(service.get(), &CloudSettingsService::silenceDurationChanged);
    // The edit starts from the current content and adds one key, so the duration is the only
    // difference the store can find.
    QJsonObject edited = readJsonFile(path);
    edited.insert(QStringLiteral("cloud_silence_duration"), 2.0);
    writeFromOutside(path, edited);

    // The change is noticed asynchronously, so the test waits for the counter before it looks at
    // the signal and the values.
    ASSERT_TRUE(zelvio::test::waitFor([&] { return counter.count() == 1; }));
    EXPECT_EQ(silence.count(), 1);
    EXPECT_DOUBLE_EQ(service->silenceDuration(), 2.0);
    EXPECT_FALSE(service->feedbackEnabled()) << "our own value is kept";
}
