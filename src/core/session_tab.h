#pragma once

#include "core/enum_text.h"

#include <array>

namespace zelvio {

// The tabs of a session's detail view; the text is also the slot name of terminal
// subscriptions ("agent", "shell").
enum class SessionTab { Agent, Shell, Tasks, Git };

inline constexpr std::array<SessionTab, 4> allSessionTabs {
    SessionTab::Agent,
    SessionTab::Shell,
    SessionTab::Tasks,
    SessionTab::Git,
};

QString toString(SessionTab tab);
template<>
std::optional<SessionTab> fromString<SessionTab>(QStringView text);

// Fixed English labels ("Agent", "Shell", "Tasks", "Git"), not catalog texts.
QString sessionTabLabel(SessionTab tab);
// The tab's symbol name.
QString sessionTabIcon(SessionTab tab);

} // namespace zelvio
