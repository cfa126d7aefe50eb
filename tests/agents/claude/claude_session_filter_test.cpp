/*
 * Runs tables of hook events through ClaudeSessionFilter, which decides whether an event belongs
 * to this session and whether a SessionStart changes the remembered agent id. evaluate() goes by
 * the most specific evidence at hand: the application session if named, else the known agent
 * session, else the folder. identityForSessionStart() judges a start on its own and answers adopt,
 * keep or ignore. The calls are static, so what is already known is passed in with each row.
 */
#include <gtest/gtest.h>

#include "agents/claude/claude_session_filter.h"
#include "agents/hooks/claude_event.h"

using zelvio::ClaudeEvent;
using zelvio::ClaudeSessionFilter;
using Change = ClaudeSessionFilter::IdentityChange;

namespace {

const QString ownSession = QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const QString otherSession = QStringLiteral("0D3B7E5A-1111-4C2B-9A55-6B7B2D1C0E99");
const QString folder = QStringLiteral("/home/dev/project");

ClaudeEvent event(const char* name, const QString& sessionId, const QString& cwd)
{
    ClaudeEvent e;
    e.hook_event_name = name;
    e.session_id = sessionId;
    e.cwd = cwd;
    return e;
}

} // namespace

TEST(ClaudeSessionFilter, AcceptsOnlyPlainAgentSessionIds)
{
    // The length limit is inclusive: 128 characters pass and 129 do not. The row ending in a
    // newline matters because a pattern closed with $ would still match it, and the accented row
    // keeps the letters to ASCII.
    const std::pair<QString, bool> cases[] = {
        { "0b1c2d3e-aaaa-bbbb-cccc-123456789abc", true },
        { "abc_DEF-123", true },
        { QString(128, u'a'), true },
        { QString(129, u'a'), false },
        { "", false },
        { "../../etc/passwd", false },
        { "a/b", false },
        { "a b", false },
        { "abc\n", false },
        { QStringLiteral("ñandú"), false },
    };
    for (const auto& [id, acceptable] : cases)
        EXPECT_EQ(ClaudeSessionFilter::isAcceptableAgentSessionId(id), acceptable) << id.toStdString();
}

TEST(ClaudeSessionFilter, RoutesByApplicationSessionThenAgentSessionThenFolder)
{
    struct Case {
        const char* what;
        const char* hook;
        QString agentSession;
        QString cwd;
        // Empty when the hook script named no application session; the later columns then decide.
        QString zelvioSession;
        // The agent session adopted earlier, or nullopt before the first start.
        std::optional<QString> known;
        bool accepted;
    };
    // With s-1 known, s-2 is refused on PreToolUse even in the right folder, but its SessionStart
    // there is let through, since a new agent can begin in the same place. Application ids match
    // regardless of case. Naming the right one does not rescue an unusable agent id such as
    // "../x".
    const Case cases[] = {
        // The session the hook ran for decides alone when the script named it.
        { "own session, other folder", "PreToolUse", "s-1", "/elsewhere", ownSession, QString("s-1"), true },
        { "own session in lower case", "Stop", "s-2", folder, ownSession.toLower(), QString("s-1"), true },
        { "other session, same folder, unknown agent", "SessionStart", "s-9", folder, otherSession, std::nullopt, false },
        { "other session, same agent id", "PreToolUse", "s-1", folder, otherSession, QString("s-1"), false },
        // Without it: the agent session once known...
        { "known agent session", "PreToolUse", "s-1", "/elsewhere", "", QString("s-1"), true },
        { "another agent session", "PreToolUse", "s-2", folder, "", QString("s-1"), false },
        { "start of another agent in the folder", "SessionStart", "s-2", folder, "", QString("s-1"), true },
        { "start of another agent elsewhere", "SessionStart", "s-2", "/elsewhere", "", QString("s-1"), false },
        // ...and the folder before.
        { "folder before the first start", "PreToolUse", "s-7", folder, "", std::nullopt, true },
        { "cwd with a trailing slash", "PreToolUse", "s-7", folder + "/", "", std::nullopt, false },
        { "other folder", "SessionStart", "s-7", "/home/dev/project2", "", std::nullopt, false },
        { "unusable agent id", "SessionStart", "../x", folder, ownSession, std::nullopt, false },
    };
    for (const Case& c : cases) {
        const auto verdict = ClaudeSessionFilter::evaluate(event(c.hook, c.agentSession, c.cwd), c.zelvioSession,
                                                           ownSession, c.known, folder);
        EXPECT_EQ(verdict.accepted, c.accepted) << c.what << ": " << verdict.reason.toStdString();
    }
}

TEST(ClaudeSessionFilter, WorkingFolderIsComparedWithoutTrailingSeparator)
{
    EXPECT_EQ(ClaudeSessionFilter::comparablePath("/home/dev/project/"), "/home/dev/project");
    EXPECT_EQ(ClaudeSessionFilter::comparablePath("/home/dev/project"), "/home/dev/project");
    // The root keeps its slash, because without it the path would be empty.
    EXPECT_EQ(ClaudeSessionFilter::comparablePath("/"), "/");
}

TEST(ClaudeSessionFilter, SessionStartIdentityRules)
{
    struct Case {
        const char* what;
        std::optional<QString> known;
        // True once the known session has ended, which frees the place for a new id.
        bool ended;
        QString start;
        std::optional<QString> source;
        Change expected;
    };
    // While s-1 is still running, the source decides what a start with s-2 means: resume adopts
    // s-2, clear stays with s-1, and startup is ignored altogether. After the end the same startup
    // is adopted. A first start needs no source.
    const Case cases[] = {
        { "first start", std::nullopt, false, "s-1", QString("startup"), Change::Adopt },
        { "first start without source", std::nullopt, false, "s-1", std::nullopt, Change::Adopt },
        { "same session again", QString("s-1"), false, "s-1", QString("startup"), Change::Keep },
        { "new session after the end", QString("s-1"), true, "s-2", QString("startup"), Change::Adopt },
        { "resume corrects the id", QString("s-1"), false, "s-2", QString("resume"), Change::Adopt },
        { "spurious startup", QString("s-1"), false, "s-2", QString("startup"), Change::IgnoreEvent },
        { "clear keeps the id", QString("s-1"), false, "s-2", QString("clear"), Change::Keep },
    };
    for (const Case& c : cases) {
        const auto decision = ClaudeSessionFilter::identityForSessionStart(c.known, c.ended, c.start, c.source);
        EXPECT_EQ(decision.change, c.expected) << c.what;
    }
}
