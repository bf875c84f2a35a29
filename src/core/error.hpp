// The one error type every fallible operation returns: a single message text,
// the underlying failure's own top-level message.
#pragma once
#include <cerrno>
#include <cstring>
#include <expected>
#include <string>
#include <system_error>

namespace core {

struct Error {
    std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

// The operating system's text for an errno value.
inline std::string os_message(int err) { return std::generic_category().message(err); }

inline std::unexpected<Error> fail_errno(int err = errno) { return fail(os_message(err)); }

inline std::unexpected<Error> fail(const std::error_code& ec) { return fail(ec.message()); }

}  // namespace core
