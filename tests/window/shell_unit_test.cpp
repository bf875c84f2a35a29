// The shell's rules that need no window: page-file lookup and unpacking, the
// opener's URL patterns, the capability check and the bridge's wire format.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "embedded/test_page.hpp"
#include "shell/capability.hpp"
#include "shell/protocol.hpp"
#include "shell/shell.hpp"

namespace {

using nlohmann::json;

TEST(PageFiles, LookupFallsBackInOrder) {
    const shell::EmbeddedFile with_index[] = {
        {"/index.html", "text/html", {}, 0}, {"/about.html", "text/html", {}, 0},
        {"/about", "text/plain", {}, 0},     {"/docs/index.html", "text/html", {}, 0},
        {"/docs.html", "text/html", {}, 0},  {"/app.js", "text/javascript", {}, 0},
    };
    struct Case {
        const char* request;
        const char* served;  // nullptr: the request fails
    };
    const Case cases[] = {
        {"/app.js", "/app.js"},
        {"/about", "/about"},                 // the path itself before path + ".html"
        {"/docs", "/docs.html"},              // path + ".html" before the folder's index
        {"/docs/", "/docs/index.html"},
        {"/docs/index", "/docs/index.html"},
        {"/missing", "/index.html"},
        {"/missing/deeper/", "/index.html"},
        {"", "/index.html"},
        {"/", "/index.html"},
        {"app.js", "/app.js"},                // a path without its leading slash
        {"/APP.JS", "/index.html"},           // paths are case-sensitive
    };
    for (const auto& c : cases) {
        auto* f = shell::find_page_file(with_index, c.request);
        ASSERT_NE(f, nullptr) << c.request;
        EXPECT_EQ(f->path, c.served) << c.request;
    }
    const shell::EmbeddedFile without_index[] = {{"/other.html", "text/html", {}, 0}};
    EXPECT_EQ(shell::find_page_file(without_index, "/missing"), nullptr);
    EXPECT_EQ(shell::find_page_file(without_index, "/other")->path, "/other.html");
}

TEST(PageFiles, RequestPathsAreDecodedAndUndecodableOnesFallBack) {
    const shell::EmbeddedFile with_index[] = {
        {"/index.html", "text/html", {}, 0},  {"/about.html", "text/html", {}, 0},
        {"/a b.css", "text/css", {}, 0},      {"/docs/index.html", "text/html", {}, 0},
        {"/%41.js", "text/javascript", {}, 0},
    };
    struct Case {
        const char* request;
        const char* served;
    };
    const Case cases[] = {
        {"/%61bout.html", "/about.html"},
        {"/%61BOUT", "/index.html"},          // decoded, then compared with case
        {"/a%20b.css", "/a b.css"},
        {"/a%2fb.css", "/index.html"},
        {"/docs%2F", "/docs/index.html"},     // an encoded slash is a slash
        {"/%2541.js", "/%41.js"},             // decoded once only
        {"/%61bout", "/about.html"},          // then the usual fallbacks
        {"/x%00", "/index.html"},             // an encoded NUL
        {"/about%00.html", "/index.html"},
        {"/%ZZ", "/index.html"},              // not hex
        {"/about.html%", "/index.html"},      // cut-off escapes
        {"/about.html%6", "/index.html"},
        {"/%G1", "/index.html"},
        {"/%%61bout.html", "/index.html"},
    };
    for (const auto& c : cases) {
        auto* f = shell::find_requested_file(with_index, c.request);
        ASSERT_NE(f, nullptr) << c.request;
        EXPECT_EQ(f->path, c.served) << c.request;
    }
    const shell::EmbeddedFile without_index[] = {{"/other.html", "text/html", {}, 0}};
    for (const char* request : {"/%ZZ", "/x%00", "/missing"})
        EXPECT_EQ(shell::find_requested_file(without_index, request), nullptr) << request;
    EXPECT_EQ(shell::find_requested_file(without_index, "/%6Fther")->path, "/other.html");
}

std::string source_file(std::string_view path) {
    std::ifstream in(std::string(TEST_PAGE_DIR) + std::string(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PageFiles, EmbeddedTableMatchesTheSourceFolder) {
    auto files = embedded::test_page();
    struct Case {
        const char* path;
        const char* mime;
    };
    const Case cases[] = {
        {"/about.html", "text/html"},     {"/data.json", "application/json"},
        {"/docs/index.html", "text/html"}, {"/index.html", "text/html"},
        {"/logo.svg", "image/svg+xml"},   {"/style.css", "text/css"},
        {"/test.js", "text/javascript"},
    };
    ASSERT_EQ(files.size(), std::size(cases));
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].path, cases[i].path);
        EXPECT_EQ(files[i].mime, cases[i].mime) << cases[i].path;
        auto content = shell::inflate(files[i]);
        ASSERT_TRUE(content) << content.error().message;
        EXPECT_EQ(*content, source_file(files[i].path)) << files[i].path;
        EXPECT_LT(files[i].data.size(), files[i].size + 16) << "stored compressed";
    }
}

TEST(PageFiles, DamagedDataIsAnError) {
    auto original = *shell::find_page_file(embedded::test_page(), "/test.js");
    // Brotli has no checksum: a changed byte in the middle may still decode.
    // The stream header is checked, and 0x11 asks for a window size that is reserved.
    std::vector<unsigned char> damaged(original.data.begin(), original.data.end());
    damaged[0] = 0x11;
    shell::EmbeddedFile file = original;
    file.data = damaged;
    auto truncated = original;
    truncated.data = original.data.first(original.data.size() / 2);
    auto wrong_size = original;
    wrong_size.size += 1;
    for (const auto& f : {file, truncated, wrong_size}) {
        auto content = shell::inflate(f);
        ASSERT_FALSE(content);
        EXPECT_EQ(content.error().message, "page file /test.js is damaged");
    }
}

TEST(OpenerScope, ProductPatterns) {
    const shell::OpenerScope scope{{"mailto:*", "tel:*", "http://*", "https://*"}};
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.com/", true},
        {"http://example.com/a?b=c#d", true},
        {"HTTPS://Example.com/", true},  // schemes compare without case
        {"mailto:someone@example.com", true},
        {"tel:+4712345678", true},
        {"https://", true},
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"/etc/passwd", false},
        {"./relative", false},
        {"C:\\Windows\\notepad.exe", false},  // a drive letter, not a scheme
        {"ftp://example.com/", false},
        {"javascript:alert(1)", false},
        {"https:example.com", false},
        {" https://example.com", false},
        {"-https://x", false},
        {"", false},
        {"trelvik://app/index.html", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::opener_allows(scope, c.url), c.allowed) << c.url;
}

TEST(OpenerScope, WildcardsAnywhereInThePattern) {
    struct Case {
        const char* pattern;
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://*.example.com/*", "https://docs.example.com/a", true},
        {"https://*.example.com/*", "https://example.com/a", false},
        {"https://*.example.com/*", "https://evil.com/.example.com/", true},  // '*' is any text
        {"https://example.com", "https://example.com/", false},
        {"https://example.com", "https://example.com", true},
        {"*", "https://anything", true},
        {"*", "file:///etc/passwd", false},  // never the file scheme, whatever the scope
        {"*a*b*", "https://xaxxbx", true},
        {"*a*b*", "https://xbxxax", false},
        {"https://**", "https://x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::opener_allows({{c.pattern}}, c.url), c.allowed) << c.pattern << " " << c.url;
    EXPECT_FALSE(shell::opener_allows({}, "https://example.com/"));
}

TEST(Capability, GrantedPerWindowLabel) {
    const std::vector<shell::Capability> caps = {
        {{"main"}, {"window|minimize", "event|listen"}},
        {{"main", "second"}, {"app|name"}},
    };
    struct Case {
        const char* label;
        const char* permission;
        bool granted;
    };
    const Case cases[] = {
        {"main", "window|minimize", true},  {"main", "event|listen", true},
        {"main", "app|name", true},         {"second", "app|name", true},
        {"second", "window|minimize", false}, {"main", "window|close", false},
        {"Main", "window|minimize", false}, {"main", "window|Minimize", false},
        {"other", "app|name", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::granted(caps, c.label, c.permission), c.granted) << c.label << " " << c.permission;
    EXPECT_FALSE(shell::granted({}, "main", "window|minimize"));
}

TEST(Protocol, Requests) {
    struct Case {
        const char* text;
        const char* cmd;  // nullptr: an error
        const char* args_or_error;
        const char* key = "";
    };
    const Case cases[] = {
        {R"({"cmd":"start_download","args":{}})", "start_download", "{}"},
        {R"({"key":"0f3a","cmd":"x","args":{}})", "x", "{}", "0f3a"},
        {R"({"cmd":"x","key":""})", "x", "{}", ""},
        {R"({"key":7,"cmd":"x"})", nullptr, "the request's key must be a string"},
        {R"({"key":null,"cmd":"x"})", nullptr, "the request's key must be a string"},
        {R"({"cmd":"x","args":{"b":[1,2],"a":"é"}})", "x", R"({"a":"é","b":[1,2]})"},
        {R"({"cmd":"x"})", "x", "{}"},
        {R"({"cmd":"x","args":null})", "x", "{}"},
        {R"({"cmd":"shell:window|minimize","args":{}})", "shell:window|minimize", "{}"},
        {R"({"cmd":42})", nullptr, "request without a command name"},
        {R"({"args":{}})", nullptr, "request without a command name"},
        {R"({"cmd":"x","args":[1]})", nullptr, "command arguments must be an object"},
        {R"({"cmd":"x","args":"a"})", nullptr, "command arguments must be an object"},
        {R"(["cmd","x"])", nullptr, "malformed request"},
        {R"({"cmd":"x",)", nullptr, "malformed request"},
        {"", nullptr, "malformed request"},
    };
    for (const auto& c : cases) {
        auto r = shell::parse_request(c.text);
        if (c.cmd) {
            ASSERT_TRUE(r) << c.text;
            EXPECT_EQ(r->cmd, c.cmd);
            EXPECT_EQ(r->args_json, c.args_or_error) << c.text;
            EXPECT_EQ(r->key, c.key) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().message, c.args_or_error) << c.text;
        }
    }
}

TEST(Protocol, Replies) {
    struct Case {
        shell::CommandReply answer;
        json expected;
    };
    const Case cases[] = {
        {std::string(), {{"ok", true}, {"value", nullptr}}},
        {std::string("null"), {{"ok", true}, {"value", nullptr}}},
        {std::string(R"({"a":[1,"x"]})"), {{"ok", true}, {"value", {{"a", {1, "x"}}}}}},
        {std::string(" 12 "), {{"ok", true}, {"value", 12}}},
        {std::string("{nope"), {{"ok", false}, {"error", "command c returned a result that is not JSON"}}},
        {std::unexpected(std::string("it \"broke\"\n")), {{"ok", false}, {"error", "it \"broke\"\n"}}},
    };
    for (const auto& c : cases) {
        auto text = shell::reply_for("c", c.answer);
        EXPECT_EQ(json::parse(text), c.expected) << text;
    }
}

TEST(Protocol, AppOrigin) {
    struct Case {
        const char* uri;
        bool app;
    };
    const Case cases[] = {
        {"trelvik://app/index.html", true}, {"trelvik://app/", true},
        {"trelvik://app", true},            {"trelvik://app.evil/", false},
        {"trelvik://apps/", false},         {"trelvik://app:1/", false},
        {"https://app/", false},            {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::is_app_url(c.uri), c.app) << c.uri;
    EXPECT_EQ(shell::app_origin(), "trelvik://app");
}

TEST(Protocol, EventScripts) {
    auto script = shell::event_script("download-progress", R"({"downloaded":1,"total":2})");
    ASSERT_TRUE(script);
    EXPECT_EQ(*script, R"(window.__TRELVIK__&&window.__TRELVIK__.__dispatch("download-progress",{"downloaded":1,"total":2});)");
    EXPECT_EQ(*shell::event_script("a\"b", "null"),
              R"(window.__TRELVIK__&&window.__TRELVIK__.__dispatch("a\"b",null);)");
    for (const char* not_json : {"", "1);alert(1);(", "{", "undefined", "'x'"})
        EXPECT_FALSE(shell::event_script("x", not_json)) << not_json;
}

}  // namespace
