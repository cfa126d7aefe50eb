/*
 * Checks the event stream between an agent provider and its consumer. Reported events are buffered
 * and handed over on later turns of the event loop, so the tests run the loop before they look at
 * what arrived. The stream has to be opened first, because earlier events are dropped. Stopping
 * the provider lets the buffered events through, in slices if there are many, and then the end
 * handler runs once.
 */
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>

#include "core/protocols/agent_provider.h"
#include "test_support.h"

using namespace zelvio;
using zelvio::test::waitFor;

namespace {

// The smallest provider: it reports what the test tells it to.
class ScriptedProvider : public AgentProvider {
public:
    AgentProviderType providerType() const override { return AgentProviderType::OpenCode; }
    bool isReady() const override { return true; }
    void stop() override { finishEventStream(); }
    void sendMessage(const QString&, const QString&, bool, SendCompletion) override { }
    void say(const QString& text) { reportEvent(AppEvent::status(text)); }
};

// The scripted provider reports status events alone, so std::get finds its alternative.
QString statusText(const AppEvent& event)
{
    return std::get<event::Status>(event.type).message;
}

struct Consumer {
    QStringList seen;
    int ends = 0;

    // Both handlers capture `this`, so the Consumer must stay at its address while the stream is
    // open.
    AgentEventStreamHandlers handlers()
    {
        return { [this](const AppEvent& e) { seen << statusText(e); }, [this] { ++ends; } };
    }
};

} // namespace

TEST(AgentEventStream, DeliversInOrderOnLaterTurnsAndDropsWhatCameBeforeTheConsumer)
{
    ScriptedProvider provider;
    Consumer consumer;
    provider.say("lost");
    ASSERT_TRUE(provider.openEventStream(consumer.handlers()));
    provider.say("one");
    provider.say("two");
    // Never from inside the provider's own call.
    EXPECT_TRUE(consumer.seen.isEmpty());
    ASSERT_TRUE(waitFor([&] { return consumer.seen.size() == 2; }));
    provider.say("three");
    ASSERT_TRUE(waitFor([&] { return consumer.seen.size() == 3; }));
    EXPECT_EQ(consumer.seen, (QStringList { "one", "two", "three" }));
    EXPECT_EQ(consumer.ends, 0);
}

TEST(AgentEventStream, ABacklogReachesTheConsumerASliceAtATurnSoTheWindowKeepsRunning)
{
    ScriptedProvider provider;
    Consumer consumer;
    provider.openEventStream(consumer.handlers());
    constexpr qsizetype slice = AgentEventStream::maxEventsPerTurn;
    // Two and a half slices, so the turns should bring a full slice, another, half a slice and
    // then nothing.
    const qsizetype backlog = 2 * slice + slice / 2;
    QStringList said;
    for (qsizetype i = 0; i < backlog; ++i) {
        said << QString::number(i);
        provider.say(said.last());
    }
    provider.stop();
    // One pass over what was posted is one turn of the event loop: painting, input and
    // timers run between two slices.
    QList<qsizetype> perTurn;
    for (int turn = 0; turn < 4; ++turn) {
        const qsizetype before = consumer.seen.size();
        QCoreApplication::sendPostedEvents();
        perTurn << consumer.seen.size() - before;
    }
    EXPECT_EQ(perTurn, (QList<qsizetype> { slice, slice, slice / 2, 0 }));
    EXPECT_EQ(consumer.seen, said);
    EXPECT_EQ(consumer.ends, 1) << "the end comes after the last buffered event, once";
}

TEST(AgentEventStream, StopDeliversWhatWasBufferedThenTheEndOnce)
{
    ScriptedProvider provider;
    Consumer consumer;
    provider.openEventStream(consumer.handlers());
    Consumer second;
    // One stream takes one consumer: the second is refused and must stay empty to the end.
    EXPECT_FALSE(provider.openEventStream(second.handlers()));

    provider.say("before");
    provider.stop();
    provider.say("after");
    provider.stop();
    ASSERT_TRUE(waitFor([&] { return consumer.ends > 0; }));
    // A further pass gives a wrongly repeated end the chance to show up.
    QCoreApplication::processEvents();
    EXPECT_EQ(consumer.seen, QStringList { "before" });
    EXPECT_EQ(consumer.ends, 1);
    EXPECT_TRUE(second.seen.isEmpty());
}

TEST(AgentEventStream, ConsumerMayDropTheProviderWhileEventsAreStillBuffered)
{
    auto provider = std::make_unique<ScriptedProvider>();
    QStringList seen;
    bool ended = false;
    // The first event destroys the provider from inside its own delivery, yet "second" and the end
    // must still arrive. The null check serves that second event, when the provider is already
    // gone.
    provider->openEventStream({ [&](const AppEvent& e) {
                                   seen << statusText(e);
                                   if (provider) {
                                       provider->stop();
                                       provider.reset();
                                   }
                               },
                                [&] { ended = true; } });
    provider->say("first");
    provider->say("second");
    ASSERT_TRUE(waitFor([&] { return ended; }));
    EXPECT_EQ(seen, (QStringList { "first", "second" }));
}
