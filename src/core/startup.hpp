// The start-up decision: whether the recorded runtime can be used as it is.
#pragma once
#include "error.hpp"
#include "sys/path.hpp"
#include "timestamp.hpp"

namespace core {

class SupportLog;

inline constexpr std::chrono::seconds freshness_limit{2'592'000};  // 30 days

// The runtime directory to start the launcher on, or why the window path is
// taken instead, which is also the one line written to `log`.
Result<Path> usable_runtime(const Clock& now = utc_now, SupportLog* log = nullptr);

}  // namespace core
