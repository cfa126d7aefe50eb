#pragma once

#include <nlohmann/json.hpp>

namespace zelvio::bridge {

// Insertion-ordered, so the tool declarations and our replies read in the order we wrote them.
using Json = nlohmann::ordered_json;

} // namespace zelvio::bridge
