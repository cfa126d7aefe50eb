#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "core/raw_event_logger.h"

TEST(RawEventLogger, KeepsTheNewestEventsWithinTheLimitInForce)
{
    RawEventLogger log;
    for (int i = 1; i <= 201; ++i)
        log.log(RawEvent::EventSource::claudeCode, QString::number(i), {});
    ASSERT_EQ(log.events().size(), 200);
    EXPECT_EQ(log.events().first().type, "2");
    EXPECT_EQ(log.events().last().type, "201");

    log.setIsCapturing(true);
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
    EXPECT_FALSE(RawEvent::sourceFromString("claude"));
    EXPECT_EQ(RawEvent::toString(RawEvent::EventSource::openCode), "OpenCode");
}
