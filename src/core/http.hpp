// The one HTTP client every network step uses: a thin wrapper over libcurl.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace core {

struct HttpOptions {
    // Bounds connecting plus the wait for the response head, and every later
    // wait for body data (a stalled body).
    std::chrono::milliseconds response_timeout{std::chrono::seconds(30)};
    // Whole-body deadline counted from the first moment the body is read; none when empty.
    std::optional<std::chrono::milliseconds> body_deadline;
    long max_redirects = 10;
    // One extra PEM CA trusted besides the system store (demo and test builds).
    std::string extra_ca_file;
};

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpHead {
    long status = 0;
    std::vector<HttpHeader> headers;  // of the final response only
    // Value of the last header of that name (case-insensitive), exactly as received.
    std::optional<std::string> header(std::string_view name) const;
};

// Called once with the final response head. Returning false ends the request
// without reading the body; http_get then succeeds with the head.
using HeadHandler = std::function<bool(const HttpHead&)>;
// Called for each piece of body as it arrives; an error ends the request with it.
using BodyHandler = std::function<Result<void>(std::span<const char>)>;

// True when every byte is visible ASCII (0x20..0x7E) or a horizontal tab.
bool is_safe_header_value(std::string_view value);

// GET `url`, optionally with one request header. Sends no User-Agent and no
// Accept-Encoding; follows up to max_redirects redirects; honours proxy
// variables; verifies TLS against the system store (plus extra_ca_file).
Result<HttpHead> http_get(const std::string& url, const std::optional<HttpHeader>& header,
                          const HttpOptions& options, const HeadHandler& on_head,
                          const BodyHandler& on_body);

// Standard reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace core
