#pragma once

#include <QString>

namespace zelvio {

// An agent's own session identifier comes from the agent (hook events, its HTTP replies)
// and ends up in command lines and file names: only letters, digits, "_" and "-", at most
// 128 of them, are taken.
bool isAcceptableAgentSessionId(const QString& id);

} // namespace zelvio
