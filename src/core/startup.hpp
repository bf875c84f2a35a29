// The start-up decision: whether the recorded runtime can be used as it is.
#pragma once
#include <optional>

#include "sys/path.hpp"
#include "timestamp.hpp"

namespace core {

class SupportLog;

inline constexpr std::chrono::seconds freshness_limit{2'592'000};  // 30 days

// The runtime directory to start the launcher on, or nothing for the window
// path. Every failure is silent but for one line of `log` saying which.
std::optional<Path> usable_runtime(const Clock& now = utc_now, SupportLog* log = nullptr);

}  // namespace core
