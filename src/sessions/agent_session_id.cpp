/*
 * Checks an identifier's length first, then each UTF-16 unit, stopping at the first bad one.
 */
#include "sessions/agent_session_id.h"

namespace zelvio {

bool isAcceptableAgentSessionId(const QString& id)
{
    if (id.isEmpty() || id.size() > 128)
        return false;
    for (const QChar character : id) {
        const char16_t unit = character.unicode();
        // Explicit ASCII ranges, because QChar::isLetterOrNumber() would also accept letters such
        // as "é".
        const bool isAllowed = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z')
            || (unit >= u'0' && unit <= u'9') || unit == u'_' || unit == u'-';
        if (!isAllowed)
            return false;
    }
    return true;
}

} // namespace zelvio
