#include "config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "json_strict.hpp"
#include "sys/files.hpp"

namespace core {

namespace fs = std::filesystem;
using json = nlohmann::json;

Result<fs::path> data_store_dir() {
    fs::path home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else {
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
            *found->pw_dir)
            home = found->pw_dir;
    }
    if (home.empty()) return fail("Cannot find AppData directory");
    return home / "Library" / "Application Support" / "TrelvikLauncherStore";
}

Result<fs::path> config_path() {
    auto store = data_store_dir();
    if (!store) return store;
    return *store / config_file_name;
}

fs::path runtime_dir(const fs::path& store, std::uint32_t feature_version) {
    return store / ("JRE-" + std::to_string(feature_version));
}

std::string serialize_config(const Config& c) {
    auto str = [](const std::string& s) { return json(s).dump(-1, ' ', false, json::error_handler_t::replace); };
    return "{\n  \"java_version\": " + str(c.java_version) + ",\n  \"java_feature_version\": " +
           std::to_string(c.java_feature_version) + ",\n  \"install_date\": " + str(format_rfc3339(c.install_date)) +
           "\n}";
}

std::optional<Config> parse_config(std::string_view text) {
    auto doc = parse_json_strict(text);
    if (!doc) return std::nullopt;
    const json *version, *feature, *date;
    if (doc->is_object()) {
        auto get = [&](const char* k) -> const json* {
            auto it = doc->find(k);
            return it == doc->end() ? nullptr : &*it;
        };
        version = get("java_version");
        feature = get("java_feature_version");
        date = get("install_date");
        if (!version || !feature || !date) return std::nullopt;
    } else if (doc->is_array() && doc->size() == 3) {
        version = &(*doc)[0];
        feature = &(*doc)[1];
        date = &(*doc)[2];
    } else {
        return std::nullopt;
    }
    if (!version->is_string() || !is_plain_unsigned(*feature, 0xFFFFFFFFu) || !date->is_string())
        return std::nullopt;
    auto when = parse_rfc3339(date->get_ref<const std::string&>());
    if (!when) return std::nullopt;
    return Config{version->get<std::string>(), static_cast<std::uint32_t>(feature->get<std::uint64_t>()), *when};
}

std::optional<Config> read_config() {
    auto path = config_path();
    if (!path) return std::nullopt;
    // A record is a few hundred bytes; anything far larger is not one.
    auto text = read_small_file(*path, config_size_limit);
    if (!text) return std::nullopt;
    return parse_config(*text);
}

Result<void> create_dirs(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fail(ec);
    return {};
}

Result<void> write_config(const Config& config) {
    auto path = config_path();
    if (!path) return std::unexpected(path.error());
    if (auto r = create_dirs(path->parent_path()); !r) return r;
    return write_whole_file(*path, serialize_config(config));
}

}  // namespace core
