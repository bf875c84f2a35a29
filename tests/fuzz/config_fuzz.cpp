// read_config on arbitrary file contents: a record or a failure, and a record it
// accepts survives write_config and a second read_config unchanged.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/config.hpp"

namespace {

namespace fs = std::filesystem;

// HOME is a folder of this process in the working directory.
fs::path config_file() {
    static const fs::path path = [] {
        std::string home = (fs::current_path() / "home-XXXXXX").string();
        if (::mkdtemp(home.data()) == nullptr || ::setenv("HOME", home.c_str(), 1) != 0) std::abort();
        auto found = core::config_path();
        if (!found || !core::create_dirs(found->parent_path())) std::abort();
        return *found;
    }();
    return path;
}

bool same(const core::Config& a, const core::Config& b) {
    return a.java_version == b.java_version && a.java_feature_version == b.java_feature_version &&
           a.install_date == b.install_date;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path path = config_file();
    if (!core::write_whole_file(path, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
    auto record = core::read_config();
    if (!record) return 0;
    if (auto written = core::write_config(*record); !written) {
        std::fprintf(stderr, "write_config refused an accepted record: %s\n", written.error().message.c_str());
        std::abort();
    }
    auto again = core::read_config();
    if (!again || !same(*again, *record)) {
        std::fprintf(stderr, "the record read back %s\n", again ? "differs" : "is refused");
        std::abort();
    }
    return 0;
}
