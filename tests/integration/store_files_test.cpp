// Store files that are not what they should be: named pipes and files far
// larger than any record or tag never hold a start or lock the cache out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/config.hpp"
#include "core/launcher.hpp"
#include "support/https_server.hpp"

using namespace core;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

namespace {

class StoreFiles : public ::testing::Test {
protected:
    void SetUp() override {
        store = *data_store_dir();
        fs::create_directories(store);
    }
    testsupport::TempDir home;
    testsupport::ScopedEnv env{"HOME", home.path.c_str()};
    fs::path store;
};

}  // namespace

TEST_F(StoreFiles, RecordThatIsAPipeOrTooLargeIsAbsent) {
    const std::string record = serialize_config(Config{"25+37", 25, utc_now()});
    struct Case {
        const char* what;
        std::optional<std::string> text;  // none: a named pipe
        bool read;
    };
    for (const auto& c : std::vector<Case>{{"named pipe", std::nullopt, false},
                                           {"exactly the limit", record + std::string(config_size_limit - record.size(), '\n'), true},
                                           {"one byte over", record + std::string(config_size_limit + 1 - record.size(), '\n'), false},
                                           {"16 MiB", record + std::string(16 << 20, ' '), false}}) {
        SCOPED_TRACE(c.what);
        fs::remove(*config_path());
        if (c.text)
            write_file(*config_path(), *c.text);
        else
            ASSERT_EQ(::mkfifo(config_path()->c_str(), 0644), 0);
        EXPECT_EQ(read_config().has_value(), c.read);
    }
}

TEST_F(StoreFiles, TagThatIsAPipeOrTooLargeGivesAnUnconditionalRequest) {
    testsupport::HttpsServer server;
    server.routes().Get("/Trelvik.jar", [](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("If-None-Match") == "\"v1\"") {
            res.status = 304;
            return;
        }
        res.set_header("ETag", "\"v2\"");
        res.set_content("JAR-v2", "application/java-archive");
    });
    server.start();
    LauncherOptions options{server.url(), {}};
    options.http.extra_ca_file = testsupport::test_ca().ca_file();
    options.http.response_timeout = 5s;

    const std::string tag = "\"v1\"";
    struct Case {
        const char* what;
        std::optional<std::string> tag;  // none: a named pipe
        std::optional<std::string> sent;
        std::string jar_after;
    };
    for (const auto& c : std::vector<Case>{
             {"tag padded to exactly 8 KiB", tag + std::string(launcher_etag_size_limit - tag.size(), ' '), tag, "JAR-v1"},
             {"tag one byte over 8 KiB", tag + std::string(launcher_etag_size_limit + 1 - tag.size(), ' '), std::nullopt,
              "JAR-v2"},
             {"tag a named pipe", std::nullopt, std::nullopt, "JAR-v2"}}) {
        SCOPED_TRACE(c.what);
        const fs::path tag_file = store / ".launcher-etag";
        fs::remove(tag_file);
        write_file(store / "Launcher.jar", "JAR-v1");
        if (c.tag)
            write_file(tag_file, *c.tag);
        else
            ASSERT_EQ(::mkfifo(tag_file.c_str(), 0644), 0);
        const std::size_t before = server.request_count();

        auto r = fetch_launcher(options);
        ASSERT_TRUE(r) << r.error().message;
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        auto sent = requests.back().headers.find("If-None-Match");
        EXPECT_EQ(sent == requests.back().headers.end() ? std::nullopt : std::optional(sent->second), c.sent);
        EXPECT_EQ(read_file(store / "Launcher.jar"), c.jar_after);
        if (c.jar_after == "JAR-v2") {
            EXPECT_EQ(fs::symlink_status(tag_file).type(), fs::file_type::regular);
            EXPECT_EQ(read_file(tag_file), "\"v2\"") << "the new jar's tag replaces the pipe or the oversized one";
        } else {
            EXPECT_EQ(read_file(tag_file), *c.tag);
        }
    }
}
