/*
 * Checks a set of Qt logging categories against the names the core publishes, their default
 * levels, and their first use from several threads at once. allCategories() feeds the first and
 * last tests. The last test also installs recordMessage(), which leaves what it receives in two
 * file-level variables for the checks to read. Filter rules and the message handler are
 * process-wide, so that test puts the old handler back and replaces its own rules before it ends.
 */
#include "core/log_categories.h"

#include <QList>
#include <QMutex>
#include <QThread>
#include <gtest/gtest.h>

#include <set>

namespace {

// The order matters: the first test pairs entry i with name i from logCategoryNames(), so a new
// category must take the same position in both. lcTaskStore() stays out because its name has
// another prefix.
QList<const QLoggingCategory*> allCategories()
{
    return {
        &lcAudioCapture(), &lcTTS(), &lcASR(), &lcVoiceServices(), &lcSpeechBuffer(),
        &lcFeedbackSounds(), &lcHeadphoneControl(), &lcActionDispatcher(), &lcCloudSettings(),
        &lcPairing(), &lcCertificate(), &lcRemoteSync(), &lcGitDiff(), &lcVoiceFSM(),
        &lcSessionFSM(), &lcWebSocketServer(), &lcHookServer(), &lcTranscriptWatcher(),
        &lcHooksInstaller(), &lcSessionManager(), &lcClaudeCode(), &lcOpenCode(),
        &lcOpenCodeSSE(), &lcPlatformServices(), &lcAgentDetector(), &lcZelvioSession(), &lcPTY(),
        &lcUI(),
    };
}

QByteArray lastCategory;
QString lastMessage;

void recordMessage(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    lastCategory = context.category;
    lastMessage = message;
}

} // namespace

TEST(LogCategories, NamesCarryTheSubsystemPrefixAndDebugIsOffByDefault)
{
    const QList<const QLoggingCategory*> categories = allCategories();
    int count = 0;
    const char* const* names = zelvio::logCategoryNames(&count);
    // The loop indexes both lists with one counter, so a size mismatch has to end the test here.
    ASSERT_EQ(count, categories.size());
    std::set<QByteArray> seen;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(QByteArray(categories[i]->categoryName()), QByteArray("ai.zelvio.") + names[i]);
        EXPECT_FALSE(categories[i]->isDebugEnabled()) << names[i];
        EXPECT_TRUE(categories[i]->isInfoEnabled()) << names[i];
        // The set compares the text of the names, so two categories sharing one name would leave
        // it smaller than count.
        seen.insert(categories[i]->categoryName());
    }
    EXPECT_EQ(int(seen.size()), count);
    EXPECT_STREQ(lcTaskStore().categoryName(), "com.zelvio.TaskStore");
}

TEST(LogCategories, ConcurrentFirstUseYieldsOneObject)
{
    QMutex mutex;
    std::set<const QLoggingCategory*> seen;
    QList<QThread*> threads;
    for (int i = 0; i < 8; ++i) {
        threads.append(QThread::create([&] {
            // Resolved before the lock is taken, so the eight first calls can really overlap; the
            // mutex guards the set alone.
            const QLoggingCategory* category = &lcHeadphoneControl();
            QMutexLocker lock(&mutex);
            seen.insert(category);
        }));
    }
    for (QThread* thread : threads)
        thread->start();
    for (QThread* thread : threads) {
        thread->wait();
        delete thread;
    }
    EXPECT_EQ(seen.size(), 1u);
}

// The test environment itself switches debug off through QT_LOGGING_RULES; without any
// rule the categories must still start with debug off, and info messages must carry the
// category name.
TEST(LogCategories, DebugIsOffWithoutAnyRuleAndMessagesCarryTheName)
{
    const QByteArray previousRules = qgetenv("QT_LOGGING_RULES");
    qunsetenv("QT_LOGGING_RULES");
    QLoggingCategory::setFilterRules(QString());
    for (const QLoggingCategory* category : allCategories())
        EXPECT_FALSE(category->isDebugEnabled()) << category->categoryName();

    const QtMessageHandler previousHandler = qInstallMessageHandler(recordMessage);
    qCInfo(lcZelvioSession) << "store loaded";
    // Had this passed the filter, it would have overwritten both recorded values and failed the
    // checks below.
    qCDebug(lcPTY) << "never shown";
    qInstallMessageHandler(previousHandler);
    EXPECT_EQ(lastCategory, QByteArray("ai.zelvio.ZelvioSession"));
    EXPECT_EQ(lastMessage, QStringLiteral("store loaded"));

    QLoggingCategory::setFilterRules(QStringLiteral("ai.zelvio.PTY.debug=true"));
    EXPECT_TRUE(lcPTY().isDebugEnabled());
    qputenv("QT_LOGGING_RULES", previousRules);
    // Each call replaces the rules of the one before, which ends the PTY rule set above.
    QLoggingCategory::setFilterRules(QString());
    EXPECT_FALSE(lcPTY().isDebugEnabled());
}
