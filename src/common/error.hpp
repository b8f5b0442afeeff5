// The program's one error type and the result of an operation that can fail.
//
// An Error is a top message with an ordered chain of causes, outermost first
// ("Cannot open: clip.mp4" caused by "Invalid data found when processing
// input"). Nothing here prints: the entry turns the chain into the error
// report.
//
// One rule for every failure: the top message says what was being done
// ("Cannot open: <path>", "Cannot store analysis maps"), and the text FFmpeg
// (av::error) or the system (from_errno) gave is kept below it as a cause,
// never shown alone. A stage whose callee already says what was being done
// passes the error up unchanged; a stage with more to say wraps it, so the
// callee's message and causes become further causes. Errors of the program's
// own checks ("No video stream found") have no cause.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vantor {

class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, std::vector<std::string> causes)
        : message_(std::move(message)), causes_(std::move(causes))
    {
    }

    const std::string& message() const noexcept { return message_; }
    const std::vector<std::string>& causes() const noexcept { return causes_; }

    // A new error whose top message is `message`; this error's message and
    // causes become its causes, in order.
    Error wrapped(std::string message) const;

    // "message" with the operating system's text for errno_value as its cause.
    static Error from_errno(std::string message, int errno_value);

    // The operating system's text for errno_value ("No such file or directory").
    static std::string system_text(int errno_value);

private:
    std::string message_;
    std::vector<std::string> causes_;
};

// Thrown by value(), * and -> of a Result that holds an error, and by error()
// of one that holds none. That is a fault of the calling code, which tests
// ok() first, never a way of reporting a failure; the text names the error
// the Result held, so the fault still shows what went wrong. The programs'
// entry reports it like any other exception; a thread that does not catch it
// ends the program (std::terminate), with the text.
class BadResultAccess : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

namespace detail {
[[noreturn]] void throw_value_of_error(const Error& held);
[[noreturn]] void throw_error_of_success();
}  // namespace detail

// Either a value or an Error. Result<void> is success or an Error.
// Reading the side it does not hold throws BadResultAccess (see above).
template <typename T = void>
class [[nodiscard]] Result {
public:
    Result(T value)
        : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return value_in(state_); }
    const T& value() const& { return value_in(state_); }
    T&& value() && { return std::move(value_in(state_)); }
    T* operator->() { return &value_in(state_); }
    const T* operator->() const { return &value_in(state_); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const& { return error_in(state_); }
    Error&& error() && { return std::move(error_in(state_)); }

private:
    // State is std::variant<T, Error>, const or not.
    template <typename State>
    static auto& value_in(State& state)
    {
        if (state.index() != 0)
            detail::throw_value_of_error(*std::get_if<1>(&state));
        return *std::get_if<0>(&state);
    }
    template <typename State>
    static auto& error_in(State& state)
    {
        if (state.index() != 1)
            detail::throw_error_of_success();
        return *std::get_if<1>(&state);
    }

    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

    bool ok() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }

    const Error& error() const&
    {
        if (!error_)
            detail::throw_error_of_success();
        return *error_;
    }
    Error&& error() &&
    {
        if (!error_)
            detail::throw_error_of_success();
        return std::move(*error_);
    }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;

inline Status success() { return {}; }

}  // namespace vantor

// Returns the error of `expr` (a Result) from the enclosing function.
#define VANTOR_TRY(expr)                                                                           \
    do {                                                                                           \
        if (auto vantor_try_result_ = (expr); !vantor_try_result_)                                 \
            return std::move(vantor_try_result_).error();                                          \
    } while (false)
