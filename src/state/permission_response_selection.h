#pragma once

#include "core/enum_text.h"

#include <array>

namespace zelvio {

// The answer the voice conversation picked for a session's pending permission request;
// stored and sent as "none", "deny", "allow" or "always".
enum class PermissionResponseSelection { None, Deny, Allow, Always };

inline constexpr std::array<PermissionResponseSelection, 4> allPermissionResponseSelections {
    PermissionResponseSelection::None,
    PermissionResponseSelection::Deny,
    PermissionResponseSelection::Allow,
    PermissionResponseSelection::Always,
};

QString toString(PermissionResponseSelection selection);
template<>
std::optional<PermissionResponseSelection> fromString<PermissionResponseSelection>(QStringView text);

} // namespace zelvio
