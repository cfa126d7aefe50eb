/*
 * Maps session tabs to their texts, labels and icon names through three constant tables, one row
 * per tab. A new tab needs a row in each of them, besides its entry in allSessionTabs.
 */
#include "core/session_tab.h"

namespace zelvio {

namespace {

// Read in both directions, by toString() and fromString(), so a changed text changes what is
// accepted as well.
constexpr detail::EnumTextTable<SessionTab, 4> texts {{
    { SessionTab::Agent, "agent" },
    { SessionTab::Shell, "shell" },
    { SessionTab::Tasks, "tasks" },
    { SessionTab::Git, "git" },
}};

constexpr detail::EnumTextTable<SessionTab, 4> labels {{
    { SessionTab::Agent, "Agent" },
    { SessionTab::Shell, "Shell" },
    { SessionTab::Tasks, "Tasks" },
    { SessionTab::Git, "Git" },
}};

constexpr detail::EnumTextTable<SessionTab, 4> icons {{
    { SessionTab::Agent, "sparkles" },
    { SessionTab::Shell, "apple.terminal" },
    { SessionTab::Tasks, "checklist" },
    { SessionTab::Git, "arrow.triangle.branch" },
}};

} // namespace

QString toString(SessionTab tab)
{
    return detail::enumText(texts, tab);
}

template<>
std::optional<SessionTab> fromString<SessionTab>(QStringView text)
{
    // Searches the identifiers, not the labels shown to the user.
    return detail::enumFromText(texts, text);
}

QString sessionTabLabel(SessionTab tab)
{
    return detail::enumText(labels, tab);
}

QString sessionTabIcon(SessionTab tab)
{
    return detail::enumText(icons, tab);
}

} // namespace zelvio
