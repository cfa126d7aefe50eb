/*
 * Turns voice-conversation events into log text and sorts them into categories. One table, indexed
 * by the position of the event's kind in the variant, supplies both the category and the base
 * name. shortName() appends the payload for a few kinds, and debugDescription() puts the category
 * in front of that. Nothing here changes an event, so the functions can be called in any order.
 */
#include "statemachines/voice_conversation_event.h"

#include <array>

namespace zelvio {

namespace {

using E = VoiceConversationEvent;
using C = EventCategory;

struct KindText {
    EventCategory category;
    const char* shortName;
};

// In the order of VoiceConversationEvent::Value. The four kinds whose short name carries
// their payload are completed in shortName().
constexpr std::array<KindText, 34> kindTexts {{
    { C::User, "user.speakerMute" },
    { C::User, "user.permission" },
    { C::Services, "svc.initFailed" },
    { C::Services, "svc.speechEnd" },
    { C::Services, "svc.transcribed" },
    { C::Services, "svc.transcribeFailed" },
    { C::Services, "svc.ttsFailed" },
    { C::Agent, "agent.permission" },
    { C::Agent, "agent.response" },
    { C::Agent, "agent.tool" },
    { C::Agent, "agent.toolEnd" },
    { C::System, "sys.error" },
    { C::User, "user.activate" },
    { C::User, "user.deactivate" },
    { C::User, "user.toggleMute" },
    { C::User, "user.skipTTS" },
    { C::User, "user.cancel" },
    { C::Services, "svc.ready" },
    { C::Services, "svc.readyTone" },
    { C::Services, "svc.speechStart" },
    { C::Services, "svc.audioInterrupted" },
    { C::Services, "svc.audioRecovered" },
    { C::Services, "svc.ttsStart" },
    { C::Services, "svc.ttsEnd" },
    { C::Agent, "agent.procStart" },
    { C::Agent, "agent.procEnd" },
    { C::Agent, "agent.compactStart" },
    { C::Agent, "agent.compactEnd" },
    { C::User, "user.promptSent" },
    { C::System, "sys.sessionReady" },
    { C::System, "sys.sessionSuspend" },
    { C::System, "sys.sessionResume" },
    { C::System, "sys.sessionEnd" },
    { C::System, "sys.retry" },
}};
// Compares the number of kinds with the declared array size only. A row left out would be filled
// with nulls and two swapped rows would mislabel their events, and both would still compile.
static_assert(std::variant_size_v<E::Value> == kindTexts.size());

// A refusal wins over the always flag: granted false with always true gives "no".
QString answerText(bool granted, bool always)
{
    if (!granted)
        return QStringLiteral("no");
    return always ? QStringLiteral("always") : QStringLiteral("yes");
}

} // namespace

QString toString(EventCategory category)
{
    switch (category) {
    case C::User:
        return QStringLiteral("USER");
    case C::Services:
        return QStringLiteral("SVC");
    case C::Agent:
        return QStringLiteral("AGENT");
    case C::System:
        return QStringLiteral("SYS");
    }
    // Reached only by a value outside the four enumerators, which gives a null string.
    return QString();
}

std::optional<EventCategory> eventCategoryFromString(const QString& text)
{
    // Searching through toString() keeps both directions in step. The match is exact: "SVC" gives
    // Services, "svc" gives nothing.
    for (C category : { C::User, C::Services, C::Agent, C::System }) {
        if (toString(category) == text)
            return category;
    }
    return std::nullopt;
}

EventCategory VoiceConversationEvent::category() const
{
    return kindTexts[value.index()].category;
}

QString VoiceConversationEvent::shortName() const
{
    // The variant index is the row number: UserActivatedVoice is alternative 12, and row 12 holds
    // "user.activate".
    const QString base = QString::fromLatin1(kindTexts[value.index()].shortName);
    if (const auto* e = as<UserToggledSpeakerMute>())
        return base + u'(' + (e->muted ? QStringLiteral("true") : QStringLiteral("false")) + u')';
    if (const auto* e = as<UserRespondedPermission>())
        return base + u'(' + answerText(e->granted, e->always) + u')';
    if (const auto* e = as<ToolStarted>())
        return base + u'(' + e->tool + u')';
    // The tool-use id is left out, so two finishes of the same tool read alike in the log even
    // when the events are unequal.
    if (const auto* e = as<ToolFinished>())
        return base + u'(' + e->tool + u')';
    return base;
}

QString VoiceConversationEvent::debugDescription() const
{
    return u'[' + toString(category()) + QStringLiteral("] ") + shortName();
}

} // namespace zelvio
