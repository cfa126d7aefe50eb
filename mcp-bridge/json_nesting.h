#pragma once

#include <cstddef>
#include <string_view>

namespace zelvio::bridge {

// Deeper input than this is refused before it is parsed: nlohmann's value copies and
// comparisons recurse once per level, so a line of some 65,000 brackets would overflow the
// stack. No message of the protocol comes near it.
inline constexpr std::size_t maxJsonNesting = 512;

// True when `text`, read as JSON, opens more than `limit` arrays and objects inside each other.
// Brackets inside strings do not count. Scans the text once and allocates nothing.
bool exceedsJsonNesting(std::string_view text, std::size_t limit = maxJsonNesting);

} // namespace zelvio::bridge
