/*
 * Drives a RawEventLogger through its public calls and reads back what it kept. Events are logged
 * under running numbers, so the first and last type in the list show which ones were dropped as
 * the limit moved between 200 and 5000. Further tests cover the exported text, the change signals,
 * the source names and the cutting of oversized content. No logger is shared between tests, so
 * their order does not matter.
 */
#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "core/raw_event_logger.h"

using namespace zelvio;

TEST(RawEventLogger, KeepsTheNewestEventsWithinTheLimitInForce)
{
    RawEventLogger log;
    // One event over the limit of 200, so "1" is dropped and "2" becomes the first.
    for (int i = 1; i <= 201; ++i)
        log.log(RawEvent::EventSource::claudeCode, QString::number(i), {});
    ASSERT_EQ(log.events().size(), 200);
    EXPECT_EQ(log.events().first().type, "2");
    EXPECT_EQ(log.events().last().type, "201");

    log.setIsCapturing(true);
    // Adds 4801 events to the 200 already held, 5001 in all and again one over the limit.
    for (int i = 202; i <= 5001 + 1; ++i)
        log.log(RawEvent::EventSource::openCode, QString::number(i), {});
    ASSERT_EQ(log.events().size(), 5000);
    EXPECT_EQ(log.events().last().type, "5002");

    // Switching the capture off keeps what it gathered until the next event.
    log.setIsCapturing(false);
    EXPECT_EQ(log.events().size(), 5000);
    log.log(RawEvent::EventSource::system, "last", {});
    ASSERT_EQ(log.events().size(), 200);
    EXPECT_EQ(log.events().last().type, "last");
    // Trimming to 200 leaves "last" and the 199 newest before it: 5002 - 199 + 1 = 4804.
    EXPECT_EQ(log.events().first().type, "4804");
}

TEST(RawEventLogger, ExportJoinsFormattedEventsWithoutEscaping)
{
    RawEventLogger log;
    EXPECT_EQ(log.exportText(), QString());
    log.log(RawEvent::EventSource::claudeCode, "PreToolUse", "{\n  \"a\": 1\n}");
    const QString one = log.exportText();
    EXPECT_TRUE(one.contains(QRegularExpression(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[Claude\] PreToolUse\n\{\n  "a": 1\n\}$)"))) << one.toStdString();
    log.log(RawEvent::EventSource::openCode, "message.part.updated", "sessionID: x\n");
    // The separator stands between events only, and the content's own final line feed is kept.
    EXPECT_EQ(log.exportText(), one + "\n\n---\n\n" + RawEventLogger::formatEvent(log.events()[1]));
    EXPECT_TRUE(log.exportText().contains("[OpenCode] message.part.updated\nsessionID: x\n"));
}

TEST(RawEventLogger, SwitchesNotifyOnlyOnChangeAndClearKeepsThem)
{
    RawEventLogger log;
    QSignalSpy active(&log, &RawEventLogger::isActiveChanged);
    log.setIsActive(true);
    log.setIsActive(true);
    EXPECT_EQ(active.count(), 1);
    log.log(RawEvent::EventSource::claudeCode, "x", "y");
    // Attached after the event was logged, so the count covers clear() alone.
    QSignalSpy changed(&log, &RawEventLogger::eventsChanged);
    log.clear();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(log.events().isEmpty());
    EXPECT_TRUE(log.isActive());
}

TEST(RawEventLogger, SourceTextsAreExact)
{
    EXPECT_EQ(RawEvent::sourceFromString("Claude"), RawEvent::EventSource::claudeCode);
    EXPECT_EQ(RawEvent::sourceFromString("OpenCode"), RawEvent::EventSource::openCode);
    EXPECT_EQ(RawEvent::sourceFromString("System"), RawEvent::EventSource::system);
    // Matching is case-sensitive, and an unknown text gives an empty result instead of a default
    // source.
    EXPECT_FALSE(RawEvent::sourceFromString("claude"));
    EXPECT_EQ(RawEvent::toString(RawEvent::EventSource::openCode), "OpenCode");
}

TEST(RawEventLogger, KeepsAHugeEventsStartAndSaysWhatWasCut)
{
    RawEventLogger log;
    // The emoji takes two UTF-16 units, the first on the last place within the limit and the
    // second just past it.
    const QString body = QString(RawEventLogger::maxContentLength - 1, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80")
        + QString(4 * 1024 * 1024, QLatin1Char('b'));
    log.log(RawEvent::EventSource::claudeCode, QString(1000, QLatin1Char('T')), body);
    const RawEvent& kept = log.events().first();
    // The emoji straddles the limit: it goes whole, never half of it.
    EXPECT_TRUE(kept.content.startsWith(QString(RawEventLogger::maxContentLength - 1, QLatin1Char('a')) + "\n[..."));
    // The count is in UTF-16 units and includes the emoji: 2 + 4194304 = 4194306.
    EXPECT_TRUE(kept.content.endsWith(QString("%1 more characters not kept]").arg(body.size() - (RawEventLogger::maxContentLength - 1))));
    EXPECT_LT(kept.content.size(), RawEventLogger::maxContentLength + 64);
    EXPECT_LT(kept.type.size(), RawEventLogger::maxTypeLength + 64);

    // Content of exactly the limit is kept whole, without a notice.
    log.log(RawEvent::EventSource::claudeCode, "small", QString(RawEventLogger::maxContentLength, QLatin1Char('c')));
    EXPECT_EQ(log.events().last().content.size(), RawEventLogger::maxContentLength);
}
