// Which proxy a request goes through: the proxy variables when they name one
// (libcurl reads them itself), otherwise the system's own settings — what a
// player set in GNOME's or KDE's settings or in macOS's Network settings.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace core {

// True when https_proxy, HTTPS_PROXY, all_proxy or ALL_PROXY is set and not empty.
bool environment_names_proxy();

// The proxy URL for a request to `url` by the system's settings ("http://host:port",
// "socks5://host:port"); nullopt for a direct connection, when the environment
// names a proxy, or when the settings cannot be read.
std::optional<std::string> proxy_for(const std::string& url);

// macOS: the choice the Network settings make for an https `url`, from their
// dictionary (SCDynamicStoreCopyProxies) as JSON. `pac` is set instead of a
// proxy when an automatic-configuration script decides.
struct MacProxyChoice {
    std::optional<std::string> proxy;
    std::optional<std::string> pac;
};
MacProxyChoice mac_proxy_choice(std::string_view settings_json, std::string_view url);

// A proxy from a resolver's answer ("direct://", "http://h:p", "socks://h:p"...)
// as libcurl takes it; nullopt for direct or a kind libcurl cannot speak.
std::optional<std::string> curl_proxy_from(std::string_view resolver_answer);

}  // namespace core
