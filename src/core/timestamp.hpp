// UTC timestamps with nanosecond resolution and their RFC 3339 text.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace core {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;
using Clock = std::function<UtcTime()>;

UtcTime utc_now();

// YYYY-MM-DDTHH:MM:SS, a fraction of 3, 6 or 9 digits only when needed, then Z.
std::string format_rfc3339(UtcTime t);

// Date, one of T/t/space, time with optional fraction, optional white space,
// then Z, UTC or a numeric offset; converted to UTC.
Result<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace core
