/*
 * Turns a session event into its category and its short text for logs and exports. Both lookups
 * index one constant table with the variant's active index, so the table and SessionEvent::Value
 * must keep the same order. Kinds with a useful payload then get it appended in brackets, the
 * session id and the error text cut to a few characters.
 */
#include "statemachines/session_event.h"

#include "statemachines/text_prefix.h"

#include <array>

namespace zelvio {

namespace {

using C = SessionEvent::EventCategory;

struct KindText {
    C category;
    const char* name;
};

// In the order of SessionEvent::Value; the payload kinds are completed in shortName().
constexpr std::array<KindText, 15> kindTexts {{
    { C::Connection, "connected" },
    { C::Connection, "failed" },
    { C::User, "permResp" },
    { C::Agent, "permReq" },
    { C::Agent, "response" },
    { C::Agent, "tool" },
    { C::Agent, "toolEnd" },
    { C::Connection, "startSession" },
    { C::Connection, "ended" },
    { C::User, "userPrompt" },
    { C::User, "userCancel" },
    { C::Agent, "procStart" },
    { C::Agent, "procEnd" },
    { C::Agent, "compactStart" },
    { C::Agent, "compactEnd" },
}};
// Checks the count only. Two swapped rows would still compile and give both kinds the wrong name
// or category.
static_assert(std::variant_size_v<SessionEvent::Value> == kindTexts.size());

QString withArgument(const char* name, const QString& argument)
{
    return QString::fromLatin1(name) + u'(' + argument + u')';
}

} // namespace

SessionEvent::EventCategory SessionEvent::category() const
{
    return kindTexts[value.index()].category;
}

QString SessionEvent::shortName() const
{
    // The index picks the row: a ToolStarted is alternative 5, so its name is "tool".
    const char* name = kindTexts[value.index()].name;
    if (const auto* e = as<SessionConnected>())
        return withArgument(name, firstCharacters(e->agentSessionId, 8));
    if (const auto* e = as<SessionFailed>())
        return withArgument(name, firstCharacters(e->error, 20));
    if (const auto* e = as<PermissionResponded>()) {
        // A refusal is tested first, so granted=false with always=true still reads "no".
        const QString answer = !e->granted ? QStringLiteral("no")
            : e->always                    ? QStringLiteral("always")
                                           : QStringLiteral("yes");
        return withArgument(name, answer);
    }
    if (const auto* e = as<PermissionRequested>())
        return withArgument(name, e->tool);
    if (const auto* e = as<ToolStarted>())
        return withArgument(name, e->name);
    if (const auto* e = as<ToolFinished>())
        return withArgument(name, e->name);
    return QString::fromLatin1(name);
}

} // namespace zelvio
