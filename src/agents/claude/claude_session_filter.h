#pragma once

#include <QString>
#include <optional>

namespace zelvio {

struct ClaudeEvent;

// Decides which hook events belong to one application session, and how a SessionStart
// changes which agent session that is. Pure: the provider keeps the state.
class ClaudeSessionFilter {
public:
    ClaudeSessionFilter() = delete;

    struct Verdict {
        bool accepted = false;
        QString reason;
    };

    // An agent session id goes into file names (its transcript) and command lines (resume),
    // so only plain identifiers are taken from a hook event.
    static bool isAcceptableAgentSessionId(const QString& id);

    // `zelvioSessionId` is the application session the hook script ran for (empty when the
    // script did not say); when present it alone decides, so two sessions in one folder
    // never take each other's events. Without it the agent's session id decides once known,
    // and the working folder before. `workingPath` has no trailing separator.
    static Verdict evaluate(const ClaudeEvent& event, const QString& zelvioSessionId, const QString& ownSessionId,
                            const std::optional<QString>& claudeSessionId, const QString& workingPath);

    enum class IdentityChange {
        Adopt,       // take the event's id as the agent session
        Keep,        // carry on with the known id
        IgnoreEvent, // a spurious start: drop the event
    };
    struct IdentityDecision {
        IdentityChange change = IdentityChange::Keep;
        // Why the id changed or the event is dropped, for the log; empty when kept quietly.
        QString logLine;
        bool logAtInfo = true;
    };

    // What an accepted SessionStart with agent session `startId` and `source` does to the
    // known agent session.
    static IdentityDecision identityForSessionStart(const std::optional<QString>& claudeSessionId, bool sessionHasEnded,
                                                    const QString& startId, const std::optional<QString>& source);

    // The folder path as compared with an event's "cwd": no trailing separator.
    static QString comparablePath(const QString& folder);
};

} // namespace zelvio
