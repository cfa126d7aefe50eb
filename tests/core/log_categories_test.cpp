#include "core/log_categories.h"

#include <QList>
#include <QMutex>
#include <QThread>
#include <gtest/gtest.h>

#include <set>

TEST(LogCategories, NamesCarryTheSubsystemPrefixAndDebugIsOffByDefault)
{
    const QList<const QLoggingCategory*> categories = {
        &lcAudioCapture(), &lcTTS(), &lcASR(), &lcVoiceServices(), &lcSpeechBuffer(),
        &lcFeedbackSounds(), &lcHeadphoneControl(), &lcActionDispatcher(), &lcCloudSettings(),
        &lcPairing(), &lcCertificate(), &lcRemoteSync(), &lcGitDiff(), &lcVoiceFSM(),
        &lcSessionFSM(), &lcWebSocketServer(), &lcHookServer(), &lcTranscriptWatcher(),
        &lcHooksInstaller(), &lcSessionManager(), &lcClaudeCode(), &lcOpenCode(),
        &lcOpenCodeSSE(), &lcMacServices(), &lcAgentDetector(), &lcZelvioSession(), &lcPTY(),
        &lcUI(),
    };
    int count = 0;
    const char* const* names = zelvio::logCategoryNames(&count);
    ASSERT_EQ(count, categories.size());
    std::set<QByteArray> seen;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(QByteArray(categories[i]->categoryName()), QByteArray("ai.zelvio.") + names[i]);
        EXPECT_FALSE(categories[i]->isDebugEnabled()) << names[i];
        EXPECT_TRUE(categories[i]->isInfoEnabled()) << names[i];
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
