#pragma once

#include <QString>
#include <QUuid>
#include <optional>

namespace zelvio {

// UUIDs are stored and sent as canonical upper-case text without braces
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"); QUuid prints lower case.
QString upperUuidText(const QUuid& uuid);

// Accepts upper- or lower-case canonical text (braces tolerated); nothing for anything else.
std::optional<QUuid> uuidFromText(const QString& text);

} // namespace zelvio
