/*
 * Defines the closed set of inputs a session machine accepts, as one variant with a small struct
 * per kind. An event is built straight from a payload struct, asked for its kind through the
 * helpers of PayloadKinds, and compared by value. The order of the variant's alternatives matters
 * beyond this header, because the category and the short name are looked up by index.
 */
#pragma once

#include "core/payload_kind.h"

#include <QString>
#include <optional>
#include <variant>

namespace zelvio {

// One input of a session's agent-session machine. Equal when the same kind with equal
// payloads.
struct SessionEvent : PayloadKinds<SessionEvent> {
    enum class EventCategory { Connection, User, Agent };

    struct SessionConnected { QString agentSessionId; bool operator==(const SessionConnected&) const = default; };
    struct SessionFailed { QString error; bool operator==(const SessionFailed&) const = default; };
    // The transition table branches on granted alone; always only changes the short name of a
    // granted answer.
    struct PermissionResponded {
        bool granted = false;
        bool always = false;
        bool operator==(const PermissionResponded&) const = default;
    };
    // When toolUseId is set, the table uses it to recognise the end of the tool that asked;
    // without it the tool name has to match.
    struct PermissionRequested {
        QString tool;
        std::optional<QString> toolUseId;
        std::optional<QString> message;
        bool operator==(const PermissionRequested&) const = default;
    };
    struct ResponseReceived { QString text; bool operator==(const ResponseReceived&) const = default; };
    struct ToolStarted { QString name; bool operator==(const ToolStarted&) const = default; };
    struct ToolFinished {
        QString name;
        std::optional<QString> toolUseId;
        bool operator==(const ToolFinished&) const = default;
    };
    // The kinds from here on carry no data, so which alternative is active is all they say.
    struct StartSession : NoPayload<StartSession> {};
    struct SessionEnded : NoPayload<SessionEnded> {};
    struct UserPromptSubmitted : NoPayload<UserPromptSubmitted> {};
    struct UserCancelled : NoPayload<UserCancelled> {};
    struct ProcessingStarted : NoPayload<ProcessingStarted> {};
    struct ProcessingFinished : NoPayload<ProcessingFinished> {};
    struct CompactingStarted : NoPayload<CompactingStarted> {};
    struct CompactingFinished : NoPayload<CompactingFinished> {};

    using Value = std::variant<SessionConnected, SessionFailed, PermissionResponded, PermissionRequested,
                               ResponseReceived, ToolStarted, ToolFinished, StartSession, SessionEnded,
                               UserPromptSubmitted, UserCancelled, ProcessingStarted, ProcessingFinished,
                               CompactingStarted, CompactingFinished>;
    // Adding a kind also needs a row at the same position in the name table.
    Value value;

    template<typename Kind>
    SessionEvent(Kind kind)   // NOLINT: implicit, so a payload struct reads as an event
        : value(std::move(kind))
    {
    }

    EventCategory category() const;
    // The log and export form, e.g. "connected(abcdefgh)", "permReq(Bash)".
    QString shortName() const;

    bool operator==(const SessionEvent&) const = default;
};

} // namespace zelvio
