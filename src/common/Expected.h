#pragma once
// A value, or the reason there is none: what every function returns when it
// can fail in a way its caller must tell the user about. The reason is a
// sentence (std::string) unless a richer type names what was wrong
// (ConfigValueError, StartError). Expected<void, E> is "done, or why not".
// A value that may simply be absent, with nothing to explain, stays a
// std::optional.
//
// The names and meaning are those of C++23's std::expected, of which this is
// the small part the code needs; when the compilers we ship with all have
// it, this header becomes an alias.
#include <concepts>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace homepanel {

namespace detail {
// U builds a T.
template <class U, class T>
concept Builds = std::constructible_from<T, U&&>;
// U builds the value of an Expected, and is not itself that Expected.
template <class U, class T, class Self>
concept BuildsValueOf = Builds<U, T> && !std::same_as<std::remove_cvref_t<U>, Self>;
}  // namespace detail

template <class E>
struct Unexpected {
    E reason;
};
template <class E>
Unexpected(E) -> Unexpected<E>;

// Spelled out so a reason can be given as a literal: Fail("is not a file").
inline Unexpected<std::string> Fail(std::string reason)
{
    return Unexpected<std::string>{std::move(reason)};
}

template <class T, class E = std::string>
class [[nodiscard]] Expected {
public:
    template <detail::BuildsValueOf<T, Expected> U = T>
    Expected(U&& value) : m_state(std::in_place_index<0>, std::forward<U>(value))
    {}
    template <detail::Builds<E> G>
    Expected(Unexpected<G> why) : m_state(std::in_place_index<1>, std::move(why.reason))
    {}

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Asking a failure for its value (or a value for its reason) throws
    // std::bad_variant_access: a fault in the caller, not in the input.
    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const& { return std::get<1>(m_state); }
    E&& error() && { return std::get<1>(std::move(m_state)); }

    bool operator==(const Expected&) const = default;

private:
    std::variant<T, E> m_state;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    Expected() = default;
    template <detail::Builds<E> G>
    Expected(Unexpected<G> why) : m_state(std::in_place_index<1>, std::move(why.reason))
    {}

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    const E& error() const& { return std::get<1>(m_state); }

    bool operator==(const Expected&) const = default;

private:
    std::variant<std::monostate, E> m_state;
};

}  // namespace homepanel
