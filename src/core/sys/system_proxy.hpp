// The platform's proxy settings, read in-process: GIO's resolver on a Linux
// desktop (loaded only when a desktop session is there, so the fast path of a
// bare session maps no extra library), SystemConfiguration on macOS.
#pragma once
#include <optional>
#include <string>

namespace core {

// The proxy for `url` as the system's settings say ("http://host:port");
// nullopt for direct or when nothing can be read.
std::optional<std::string> system_proxy_for(const std::string& url);

}  // namespace core
