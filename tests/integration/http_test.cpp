// The HTTP client against real loopback HTTPS servers that misbehave on purpose.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/http.hpp"
#include "support/https_server.hpp"

using namespace core;
using namespace std::chrono_literals;
using testsupport::HttpsServer;

namespace {

HttpOptions quick_options() {
    HttpOptions o;
    o.response_timeout = 1500ms;
    o.extra_ca_file = testsupport::test_ca().ca_file();
    return o;
}

struct Fetched {
    Result<HttpHead> head;
    std::string body;
};

Fetched fetch(const std::string& url, const HttpOptions& o = quick_options(),
              std::optional<HttpHeader> header = std::nullopt) {
    Fetched f{HttpHead{}, {}};
    f.head = http_get(url, header, o, nullptr, [&](std::span<const char> d) -> Result<void> {
        f.body.append(d.data(), d.size());
        return {};
    });
    return f;
}

// Serves `size` bytes in pieces, sleeping `pause` before the piece at `pause_at`,
// or dropping the connection there when `cut` is set.
void slow_body(httplib::Server& s, const std::string& path, std::size_t size, std::size_t pause_at,
               std::chrono::milliseconds pause, bool cut = false) {
    s.Get(path, [=](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(size, "application/octet-stream",
                                 [=](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset == pause_at) {
                                         if (cut) return false;
                                         std::this_thread::sleep_for(pause);
                                     }
                                     size_t end = offset < pause_at ? pause_at : size;
                                     std::string chunk(std::min<size_t>(end - offset, 4096), 'x');
                                     sink.write(chunk.data(), chunk.size());
                                     return true;
                                 });
    });
}

}  // namespace

TEST(Http, ReadsStatusHeadersAndBody) {
    HttpsServer server;
    server.routes().Get("/a", [](const httplib::Request&, httplib::Response& res) {
        res.status = 203;
        res.set_header("ETag", "W/\"abc\"");
        res.set_content("hello", "text/plain");
    });
    server.start();
    auto f = fetch(server.url() + "/a");
    ASSERT_TRUE(f.head) << f.head.error().message;
    EXPECT_EQ(f.head->status, 203);
    EXPECT_EQ(f.head->header("etag"), "W/\"abc\"");
    EXPECT_EQ(f.head->header("X-Missing"), std::nullopt);
    EXPECT_EQ(f.body, "hello");

    // No User-Agent and no Accept-Encoding of our own; curl's Accept stays.
    auto req = server.requests().at(0);
    EXPECT_FALSE(req.headers.count("User-Agent"));
    EXPECT_FALSE(req.headers.count("Accept-Encoding"));
    EXPECT_EQ(req.headers.find("Accept")->second, "*/*");
}

TEST(Http, FollowsAtMostTenRedirects) {
    HttpsServer server;
    server.routes().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        int n = std::stoi(req.matches[1]);
        if (n == 0) {
            res.set_content("arrived", "text/plain");
        } else {
            res.set_redirect("/hop/" + std::to_string(n - 1));
        }
    });
    server.start();
    auto ten = fetch(server.url() + "/hop/10");
    ASSERT_TRUE(ten.head) << ten.head.error().message;
    EXPECT_EQ(ten.body, "arrived");
    auto eleven = fetch(server.url() + "/hop/11");
    ASSERT_FALSE(eleven.head);
    EXPECT_NE(eleven.head.error().message.find("redirects"), std::string::npos) << eleven.head.error().message;
}

TEST(Http, BoundsTheWaitsAndTheWholeBody) {
    HttpsServer server;
    server.routes().Get("/slow-head", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(3500ms);
        res.set_content("late", "text/plain");
    });
    slow_body(server.routes(), "/stall", 20000, 8192, 4000ms);
    slow_body(server.routes(), "/cut", 20000, 8192, 0ms, true);
    server.routes().Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
            if (offset >= 40) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(300ms);  // never stalls, but never finishes in time
            sink.write("abcd", 4);
            return true;
        });
    });
    server.start();

    struct Case { const char* path; bool deadline; const char* expect; };
    for (auto c : std::vector<Case>{{"/slow-head", false, "no response within"},
                                    {"/stall", false, "no data received"},
                                    {"/cut", false, ""},
                                    {"/trickle", true, "body not complete within"}}) {
        auto o = quick_options();
        if (c.deadline) o.body_deadline = 1s;
        auto f = fetch(server.url() + c.path, o);
        ASSERT_FALSE(f.head) << c.path;
        EXPECT_NE(f.head.error().message.find(c.expect), std::string::npos) << c.path << ": " << f.head.error().message;
    }
    // Without the deadline the trickle completes.
    auto whole = fetch(server.url() + "/trickle");
    ASSERT_TRUE(whole.head) << whole.head.error().message;
    EXPECT_EQ(whole.body.size(), 40u);
}

TEST(Http, RefusesUnsafeHeaderValuesBeforeSending) {
    HttpsServer server;
    server.routes().Get("/h", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.has_header("If-None-Match") ? "[" + req.get_header_value("If-None-Match") + "]" : "none",
                        "text/plain");
    });
    server.start();
    for (const char* bad : {"\"a\"\r\nX-Injected: 1", "a\nb", "a\x01", "caf\xc3\xa9"}) {
        auto f = fetch(server.url() + "/h", quick_options(), HttpHeader{"If-None-Match", bad});
        ASSERT_FALSE(f.head);
        EXPECT_NE(f.head.error().message.find("invalid HTTP header value"), std::string::npos);
    }
    EXPECT_EQ(server.request_count(), 0u);

    struct Case { const char* value; const char* seen; };
    for (auto c : std::vector<Case>{{"\"v1\"", "[\"v1\"]"}, {"W/\"x\"\t y", "[W/\"x\"\t y]"}}) {
        auto f = fetch(server.url() + "/h", quick_options(), HttpHeader{"If-None-Match", c.value});
        ASSERT_TRUE(f.head) << f.head.error().message;
        EXPECT_EQ(f.body, c.seen);
    }
}

// The test server's parser drops empty header values, so read the raw request.
TEST(Http, SendsAnEmptyHeaderValue) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string raw;
    std::thread server([&] {
        int c = ::accept(listener, nullptr, nullptr);
        char buf[4096];
        while (raw.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            raw.append(buf, static_cast<size_t>(n));
        }
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::write(c, reply.data(), reply.size());
        ::close(c);
    });
    auto f = fetch("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", quick_options(),
                   HttpHeader{"If-None-Match", ""});
    server.join();
    ::close(listener);
    ASSERT_TRUE(f.head) << f.head.error().message;
    EXPECT_NE(raw.find("\r\nIf-None-Match:\r\n"), std::string::npos) << raw;
}

TEST(Http, VerifiesTheServerCertificate) {
    HttpsServer server;
    server.routes().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    server.start();
    auto o = quick_options();
    o.extra_ca_file.clear();  // the system store alone does not know the test CA
    auto f = fetch(server.url() + "/", o);
    ASSERT_FALSE(f.head);
    EXPECT_NE(f.head.error().message.find("certificate"), std::string::npos) << f.head.error().message;
    // The host name is checked too: the certificate names 127.0.0.1 and localhost only.
    auto ok = fetch("https://localhost:" + std::to_string(server.port()) + "/");
    EXPECT_TRUE(ok.head);
}

TEST(Http, AHeadHandlerCanDeclineTheBody) {
    HttpsServer server;
    server.routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(std::string(100000, 'e'), "text/plain");
    });
    server.start();
    bool body_called = false;
    auto head = http_get(server.url() + "/missing", std::nullopt, quick_options(),
                         [](const HttpHead& h) { return h.status < 400; },
                         [&](std::span<const char>) -> Result<void> {
                             body_called = true;
                             return {};
                         });
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 404);
    EXPECT_FALSE(body_called);
}

TEST(Http, ReasonPhrases) {
    EXPECT_EQ(reason_phrase(404), "Not Found");
    EXPECT_EQ(reason_phrase(503), "Service Unavailable");
    EXPECT_EQ(reason_phrase(304), "Not Modified");
    EXPECT_EQ(reason_phrase(599), "<unknown status code>");
}
