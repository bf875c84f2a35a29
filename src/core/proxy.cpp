#include "core/proxy.hpp"

#include <arpa/inet.h>
#include <fnmatch.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/ascii.hpp"
#include "core/sys/system_proxy.hpp"

namespace core {

namespace {

using nlohmann::json;

// The host of "scheme://[user@]host[:port][/...]", brackets of an IPv6 literal removed.
std::string url_host(std::string_view url) {
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    if (url.starts_with('[')) return std::string(url.substr(1, url.find(']') - 1));
    return std::string(url.substr(0, url.find(':')));
}

std::string lower(std::string s) {
    for (char& c : s) c = ascii_lower(c);
    return s;
}

bool is_loopback(const std::string& host) {
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return host == "localhost" || host == "::1";
}

// "169.254/16", "10.0.0.0/8": an IPv4 network, missing octets zero.
bool in_network(const std::string& host, const std::string& pattern) {
    const auto slash = pattern.find('/');
    if (slash == std::string::npos) return false;
    in_addr addr{};
    if (::inet_pton(AF_INET, host.c_str(), &addr) != 1) return false;
    std::string net = pattern.substr(0, slash);
    for (auto dots = std::count(net.begin(), net.end(), '.'); dots < 3; ++dots) net += ".0";
    in_addr base{};
    if (::inet_pton(AF_INET, net.c_str(), &base) != 1) return false;
    char* end = nullptr;
    const long bits = std::strtol(pattern.c_str() + slash + 1, &end, 10);
    if (*end != '\0' || bits < 0 || bits > 32) return false;
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (ntohl(addr.s_addr) & mask) == (ntohl(base.s_addr) & mask);
}

// One entry of "Bypass proxy settings for these hosts and domains": a host, a
// domain (its hosts too), a pattern with `*`, or an IPv4 network.
bool bypassed_by(const std::string& host, std::string pattern) {
    pattern = lower(pattern);
    while (!pattern.empty() && pattern.back() == ' ') pattern.pop_back();
    while (!pattern.empty() && pattern.front() == ' ') pattern.erase(0, 1);
    if (pattern.empty()) return false;
    if (pattern.find('/') != std::string::npos) return in_network(host, pattern);
    if (pattern.find('*') != std::string::npos) return ::fnmatch(pattern.c_str(), host.c_str(), 0) == 0;
    if (pattern.front() == '.') pattern.erase(0, 1);
    return host == pattern || (host.size() > pattern.size() && host.ends_with("." + pattern));
}

bool flag(const json& settings, const char* key) {
    auto it = settings.find(key);
    if (it == settings.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    return it->is_number() && it->get<double>() != 0;
}

std::string text(const json& settings, const char* key) {
    auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string with_port(std::string scheme, const std::string& host, const json& settings, const char* port_key) {
    std::string out = std::move(scheme) + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
    auto it = settings.find(port_key);
    if (it != settings.end() && it->is_number_integer() && it->get<long long>() > 0 && it->get<long long>() < 65536)
        out += ":" + std::to_string(it->get<long long>());
    return out;
}

}  // namespace

bool environment_names_proxy() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

std::optional<std::string> proxy_for(const std::string& url) {
    if (environment_names_proxy()) return std::nullopt;
    return system_proxy_for(url);
}

MacProxyChoice mac_proxy_choice(std::string_view settings_json, std::string_view url) {
    MacProxyChoice choice;
    const json settings = json::parse(settings_json, nullptr, false);
    if (!settings.is_object()) return choice;
    // A script, when set, decides first; the manual proxy stays as the
    // fallback should it fail, as macOS itself does.
    if (flag(settings, "ProxyAutoConfigEnable")) {
        std::string script = text(settings, "ProxyAutoConfigURLString");
        if (!script.empty()) choice.pac = std::move(script);
    }
    const std::string host = lower(url_host(url));
    if (host.empty() || is_loopback(host)) return choice;
    if (flag(settings, "ExcludeSimpleHostnames") && host.find('.') == std::string::npos &&
        host.find(':') == std::string::npos)
        return choice;
    if (auto list = settings.find("ExceptionsList"); list != settings.end() && list->is_array()) {
        for (const auto& entry : *list)
            if (entry.is_string() && bypassed_by(host, entry.get<std::string>())) return choice;
    }
    // The "Secure web proxy" is the one for https addresses; it is asked by CONNECT in clear text.
    if (flag(settings, "HTTPSEnable")) {
        const std::string proxy_host = text(settings, "HTTPSProxy");
        if (!proxy_host.empty()) {
            choice.proxy = with_port("http", proxy_host, settings, "HTTPSPort");
            return choice;
        }
    }
    if (flag(settings, "SOCKSEnable")) {
        const std::string proxy_host = text(settings, "SOCKSProxy");
        if (!proxy_host.empty()) choice.proxy = with_port("socks5", proxy_host, settings, "SOCKSPort");
    }
    return choice;
}

std::optional<std::string> curl_proxy_from(std::string_view answer) {
    const auto colon = answer.find("://");
    if (colon == std::string_view::npos || colon + 3 == answer.size()) return std::nullopt;
    const std::string scheme = lower(std::string(answer.substr(0, colon)));
    const std::string_view rest = answer.substr(colon + 3);
    // GIO says "socks" where the version is left open; libcurl wants one.
    for (auto [from, to] : {std::pair{"http", "http"}, {"https", "https"}, {"socks", "socks5"}, {"socks5", "socks5"},
                            {"socks4", "socks4"}, {"socks4a", "socks4a"}, {"socks5h", "socks5h"}})
        if (scheme == from) return std::string(to) + "://" + std::string(rest);
    return std::nullopt;
}

}  // namespace core
