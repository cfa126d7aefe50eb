#pragma once

#include <variant>

namespace zelvio {

// The base of a payload kind that carries no value, such as `struct SkipTTS : NoPayload<SkipTTS> {};`.
// Any two values of the kind are equal, so a variant of kinds compares equal exactly when
// both hold that kind.
template<typename Kind>
struct NoPayload {
    friend bool operator==(const Kind&, const Kind&) { return true; }
};

// Kind queries for a type that holds one of its payload kinds in a std::variant member named
// `value`: `event.is<ToolStarted>()`, `event.as<ToolStarted>()` (null for another kind).
template<typename Holder>
class PayloadKinds {
public:
    template<typename Kind>
    bool is() const { return std::holds_alternative<Kind>(holder().value); }
    template<typename Kind>
    const Kind* as() const { return std::get_if<Kind>(&holder().value); }

    bool operator==(const PayloadKinds&) const = default;

private:
    const Holder& holder() const { return static_cast<const Holder&>(*this); }
};

} // namespace zelvio
