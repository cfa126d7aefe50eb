/*
 * Converts the permission answer to and from its text through one table, so writing and reading
 * share the same spellings.
 */
#include "state/permission_response_selection.h"

namespace zelvio {

namespace {

// A new answer needs a row here and a higher count in the type.
constexpr detail::EnumTextTable<PermissionResponseSelection, 4> texts {{
    { PermissionResponseSelection::None, "none" },
    { PermissionResponseSelection::Deny, "deny" },
    { PermissionResponseSelection::Allow, "allow" },
    { PermissionResponseSelection::Always, "always" },
}};

} // namespace

QString toString(PermissionResponseSelection selection)
{
    return detail::enumText(texts, selection);
}

template<>
std::optional<PermissionResponseSelection> fromString<PermissionResponseSelection>(QStringView text)
{
    return detail::enumFromText(texts, text);
}

} // namespace zelvio
