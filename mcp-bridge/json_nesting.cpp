/*
 * Tracks bracket depth character by character without building any values, so its own stack use
 * stays the same however deep the text goes.
 */
#include "json_nesting.h"

namespace zelvio::bridge {

bool exceedsJsonNesting(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // With a limit of 2, "[[" passes and a third opener returns true.
            if (++depth > limit)
                return true;
            break;
        case ']':
        case '}':
            // Unbalanced closers are the parser's to reject; they never make the text deeper.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace zelvio::bridge
