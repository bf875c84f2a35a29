#include "http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "ascii.hpp"
#include "proxy.hpp"
#include "support_log.hpp"
#include "sys/trust.hpp"

namespace core {

namespace {

using Clock = std::chrono::steady_clock;

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

struct Transfer {
    const HttpOptions* options = nullptr;
    const HeadHandler* on_head = nullptr;
    const BodyHandler* on_body = nullptr;
    HttpHead head;
    bool head_seen = false;      // the final head has been handed to on_head
    bool stop_at_head = false;   // on_head declined the body
    std::optional<Error> body_error;
    std::optional<std::string> timeout_message;
    Clock::time_point started = Clock::now();
    Clock::time_point body_started{};
    Clock::time_point last_data{};
    curl_off_t last_dlnow = 0;
    CURL* curl = nullptr;

    // Hands the final head over once; the body may not be read when declined.
    bool deliver_head() {
        if (head_seen) return !stop_at_head;
        head_seen = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        head.status = status;
        stop_at_head = on_head && *on_head && !(*on_head)(head);
        // Whatever on_head did (opening, hashing) is not the server's wait.
        body_started = last_data = Clock::now();
        return !stop_at_head;
    }

    // A head is final unless libcurl goes on past it: an interim 1xx, or a
    // redirect it follows (3xx with a Location, as libcurl decides).
    bool is_final_head() const {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) return false;
        if (status >= 300 && status < 400) {
            auto location = head.header("Location");
            if (location && !location->empty()) return false;
        }
        return true;
    }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t->head.headers.clear();  // a new response in a redirect chain
    } else if (line == "\r\n" || line == "\n") {
        // The status is known with the head: an error status is decided here,
        // whatever its body then does.
        if (!t->head_seen && t->is_final_head() && !t->deliver_head()) return 0;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        t->head.headers.push_back(
            {std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
    }
    return size * count;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->deliver_head()) return CURL_WRITEFUNC_ERROR;
    if (t->on_body && *t->on_body) {
        if (auto r = (*t->on_body)(std::span<const char>(data, size * count)); !r) {
            t->body_error = r.error();
            return CURL_WRITEFUNC_ERROR;
        }
    }
    return size * count;
}

std::string millis_text(std::chrono::milliseconds ms) {
    if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
    return std::to_string(ms.count()) + " ms";
}

// libcurl has no timeout for the response head, and its low-speed limit would
// cut a body that trickles without ever waiting long: every wait is bounded
// here instead (and the whole-body deadline).
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    auto now = Clock::now();
    const auto& o = *t->options;
    if (!t->head_seen) {
        if (now - t->started > o.response_timeout) {
            t->timeout_message = "Timeout was reached: no response within " + millis_text(o.response_timeout);
            return 1;
        }
        return 0;
    }
    if (dlnow != t->last_dlnow) {
        t->last_dlnow = dlnow;
        t->last_data = now;
    } else if (now - t->last_data > o.response_timeout) {
        t->timeout_message = "Timeout was reached: no data received for " + millis_text(o.response_timeout);
        return 1;
    }
    if (o.body_deadline && now - t->body_started > *o.body_deadline) {
        t->timeout_message = "Timeout was reached: body not complete within " + millis_text(*o.body_deadline);
        return 1;
    }
    return 0;
}

}  // namespace

std::optional<std::string> HttpHead::header(std::string_view name) const {
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        if (equals_ignoring_case(it->name, name)) return it->value;
    return std::nullopt;
}

bool is_safe_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u <= 0x7E);
    });
}

static Result<HttpHead> get_once(const std::string& url, const std::vector<HttpHeader>& request_headers,
                                 const HttpOptions& options, const HeadHandler& on_head, const BodyHandler& on_body) {
    for (const auto& header : request_headers)
        if (!is_safe_header_value(header.value))
            return fail("invalid HTTP header value for " + header.name +
                        ": only visible ASCII characters and tabs are allowed");
    global_init_once();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return fail("failed to create the HTTP client");

    Transfer t;
    t.options = &options;
    t.on_head = &on_head;
    t.on_body = &on_body;
    t.curl = curl.get();
    char error_text[CURL_ERROR_SIZE] = {};

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // Nothing travels in clear text, redirect targets included. A proxy is
    // still reached by its own scheme: this names the transfer's protocols only.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A proxy's CONNECT answer is not the server's head.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.response_timeout.count()));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header_line);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    use_system_trust(c);
    // The system's proxy settings, where the environment names no proxy.
    const std::optional<std::string> proxy = proxy_for(url);
    if (proxy) curl_easy_setopt(c, CURLOPT_PROXY, proxy->c_str());
    if (!options.extra_ca_file.empty()) trust_extra_ca(c, options.extra_ca_file);
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, &curl_slist_free_all);
    for (const auto& header : request_headers) {
        // "Name;" is libcurl's way of sending a header with an empty value.
        std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) return fail("failed to create the HTTP client");
        (void)headers.release();
        headers.reset(grown);
    }
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    CURLcode rc = curl_easy_perform(c);
    if (t.body_error) return std::unexpected(*t.body_error);
    if (t.timeout_message) return fail(*t.timeout_message);
    if (rc == CURLE_WRITE_ERROR && t.stop_at_head) return t.head;
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
        // libcurl only says the scheme is not enabled; the player needs to know where it led.
        char* target = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target);
        std::optional<std::string> where = target && *target ? std::optional<std::string>(target) : t.head.header("Location");
        if (where) return fail("redirect to a non-https address refused: " + *where);
    }
    if (rc != CURLE_OK) return fail(error_text[0] ? std::string(error_text) : curl_easy_strerror(rc));
    if (!t.head_seen) t.deliver_head();  // an empty body never reached the write callback
    return t.head;
}

Result<HttpHead> http_get(const std::string& url, const std::optional<HttpHeader>& header,
                          const HttpOptions& options, const HeadHandler& on_head, const BodyHandler& on_body) {
    std::vector<HttpHeader> headers;
    if (header) headers.push_back(*header);
    return http_get(url, headers, options, on_head, on_body);
}

Result<HttpHead> http_get(const std::string& url, const std::vector<HttpHeader>& request_headers,
                          const HttpOptions& options, const HeadHandler& on_head, const BodyHandler& on_body) {
    auto result = get_once(url, request_headers, options, on_head, on_body);
    std::string names;
    for (const auto& header : request_headers) names += (names.empty() ? " (" : ", ") + header.name;
    if (!names.empty()) names += ")";
    note(options.log, "GET " + url + names +
                          (result ? " -> " + http_status_text(result->status) : " failed: " + result.error().message));
    return result;
}

std::string http_status_text(long status) { return std::to_string(status) + " " + std::string(reason_phrase(status)); }

Error http_status_error(long status) { return Error{"HTTP status " + http_status_text(status)}; }

std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

}  // namespace core
