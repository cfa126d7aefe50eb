#pragma once

#include <utility>
#include <variant>

namespace zelvio {

// An error as a value, for calls whose caller must decide what a failure means.
template<typename E>
struct Failure {
    // A constructor rather than aggregate initialisation: clang 14 (the fuzz builds)
    // cannot deduce Failure(value) for an aggregate.
    Failure(E value) : error(std::move(value)) { }

    E error;
};

template<typename E>
Failure(E) -> Failure<E>;

template<typename T, typename E>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) { }
    Result(Failure<E> failure) : m_value(std::in_place_index<1>, std::move(failure.error)) { }

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<0>(m_value); }
    T& value() & { return std::get<0>(m_value); }
    T&& value() && { return std::get<0>(std::move(m_value)); }
    const E& error() const { return std::get<1>(m_value); }

    const T* operator->() const { return &value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, E> m_value;
};

// For calls that give back nothing but may fail.
struct Ok { };

} // namespace zelvio
