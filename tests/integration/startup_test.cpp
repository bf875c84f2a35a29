// The start-up decision, and the fast path of the real executable.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "core/config.hpp"
#include "core/startup.hpp"
#include "support/https_server.hpp"
#include "support/stub_java.hpp"

using namespace core;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

const UtcTime now_fixed = sys_days{year{2026} / 12 / 15} + hours{12} + nanoseconds{123456789};

}  // namespace

TEST(StartupDecision, Table) {
    struct Case {
        const char* what;
        std::optional<std::string> config;  // file text; nullopt: no file
        std::vector<int> markers;            // JRE-<n> directories holding a marker
        std::optional<int> expected;         // runtime chosen, or window path
    };
    auto record = [](const char* version, std::uint32_t feature, UtcTime date) {
        return serialize_config(Config{version, feature, date});
    };
    const auto limit = duration_cast<nanoseconds>(freshness_limit);
    const std::vector<Case> cases = {
        {"no configuration file", {}, {25}, {}},
        {"record without a marker", record("25+37", 25, now_fixed), {}, {}},
        {"record names 24, only JRE-25 is complete", record("24", 24, now_fixed), {25}, {}},
        {"fresh and complete", record("25+37", 25, now_fixed - hours(1)), {25}, 25},
        {"exactly 30 days old", record("25+37", 25, now_fixed - limit), {25}, 25},
        {"30 days and one nanosecond old", record("25+37", 25, now_fixed - limit - nanoseconds(1)), {25}, {}},
        {"installed in the future", record("25+37", 25, now_fixed + hours(24 * 400)), {25}, 25},
        {"any version text", record("not a version at all \xe2\x9c\x93", 25, now_fixed), {25}, 25},
        {"damaged record", std::string("{\"java_version\":"), {25}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir home;
        testsupport::ScopedEnv env("HOME", home.path.c_str());
        fs::path store = *data_store_dir();
        fs::create_directories(store);
        if (c.config) testsupport::write_file(store / "prestarter-config.json", *c.config);
        for (int n : c.markers) {
            fs::create_directories(runtime_dir(store, static_cast<std::uint32_t>(n)));
            testsupport::write_file(runtime_dir(store, static_cast<std::uint32_t>(n)) / "success-extracted-mark", "");
        }
        auto chosen = usable_runtime([] { return now_fixed; });
        if (c.expected)
            EXPECT_EQ(chosen, runtime_dir(store, static_cast<std::uint32_t>(*c.expected)));
        else
            EXPECT_EQ(chosen, std::nullopt);
    }
}

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the product executable with HOME set and no display.
Outcome run_launcher(const fs::path& home, std::vector<std::string> args = {}) {
    testsupport::TempDir io;
    std::string cmd = "cd '" + home.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + home.string() +
                      "' '" TRELVIK_BINARY_DIR "/bin/trelvik-launcher'";
    for (auto& a : args) cmd += " '" + a + "'";
    cmd += " >'" + (io / "out").string() + "' 2>'" + (io / "err").string() + "'";
    int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, testsupport::read_file(io / "out"), testsupport::read_file(io / "err")};
}

}  // namespace

TEST(FastPath, UnreachableServerPrintsOneLineAndExitsZero) {
    testsupport::TempDir home;
    testsupport::ScopedEnv env("HOME", home.path.c_str());
    fs::path store = *data_store_dir();
    fs::path runtime = runtime_dir(store, 25);
    testsupport::make_stub_java(runtime);
    ASSERT_TRUE(write_config(Config{"25+37", 25, utc_now()}));
    testsupport::write_file(runtime / "success-extracted-mark", "");
    testsupport::write_file(store / "Launcher.jar", "cached");

    // The default launcher server of a product build cannot be reached from here.
    auto o = run_launcher(home.path, {"--ignored", "args"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    ASSERT_FALSE(o.out.empty());
    EXPECT_EQ(o.out.find('\n'), o.out.size() - 1) << o.out;  // exactly one line
    EXPECT_TRUE(testsupport::java_runs(runtime, 0, milliseconds(0)).empty());  // the cached jar is not used
}

TEST(WindowPath, WithoutAWindowModuleOrDisplayEndsWith101) {
    testsupport::TempDir home;
    auto o = run_launcher(home.path);
    EXPECT_EQ(o.status, 101);
    EXPECT_NE(o.err.find("running the application failed"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
}
