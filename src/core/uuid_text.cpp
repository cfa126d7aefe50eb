/*
 * Writes UUIDs as upper-case text and reads them back. A failed parse yields the null UUID, so
 * that result is accepted only for the all-zero text itself.
 */
#include "core/uuid_text.h"

namespace zelvio {

QString upperUuidText(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuidFromText(const QString& text)
{
    const QUuid uuid = QUuid::fromString(text);
    if (uuid.isNull() && text.trimmed() != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return uuid;
}

} // namespace zelvio
