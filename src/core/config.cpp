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

using json = nlohmann::json;

Result<Path> data_store_dir() {
    Path home;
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

Result<Path> config_path() {
    auto store = data_store_dir();
    if (!store) return store;
    return *store / config_file_name;
}

Path runtime_dir(const Path& store, std::uint32_t feature_version) {
    return store / ("JRE-" + std::to_string(feature_version));
}

std::string serialize_config(const Config& c) {
    auto str = [](const std::string& s) { return json(s).dump(-1, ' ', false, json::error_handler_t::replace); };
    return "{\n  \"java_version\": " + str(c.java_version) + ",\n  \"java_feature_version\": " +
           std::to_string(c.java_feature_version) + ",\n  \"install_date\": " + str(format_rfc3339(c.install_date)) +
           "\n}";
}

namespace {

// Reads the record from an object (by key, others skipped with whatever they
// hold) or from an array of exactly the three fields in order.
class ConfigReader final : public nlohmann::json_sax<json> {
public:
    std::optional<std::string> version;
    std::optional<std::uint32_t> feature;
    std::optional<std::string> date;
    std::string error;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool number_unsigned(number_unsigned_t v) override {
        if (depth_ != 1) return scalar();
        const Field f = field_of_value();
        if (f == Other) return true;
        if (f != Feature || v > 0xFFFFFFFFu) return false;
        feature = static_cast<std::uint32_t>(v);
        return true;
    }
    bool string(string_t& v) override {
        if (depth_ != 1) return scalar();
        switch (field_of_value()) {
            case Version: version = std::move(v); return true;
            case Date: date = std::move(v); return true;
            case Other: return true;
            default: return false;
        }
    }
    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (depth_ != 1) return true;  // inside a skipped value
        field_ = k == "java_version" ? Version : k == "java_feature_version" ? Feature : k == "install_date" ? Date : Other;
        if (field_ == Other) return true;
        if (seen_[field_]) return false;
        seen_[field_] = true;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        return false;
    }

private:
    enum Field { Version, Feature, Date, Other, Excess };

    // The field a value directly in the top container stands for.
    Field field_of_value() {
        if (!top_is_array_) return field_;
        if (elements_ == 3) return Excess;
        return static_cast<Field>(elements_++);
    }
    // A scalar at the top, or where a field is due, is refused; deeper it is skipped.
    bool scalar() {
        if (depth_ > 1) return true;
        return depth_ == 1 && field_of_value() == Other;
    }
    bool open(bool array) {
        if (depth_ == 0) {
            top_is_array_ = array;
        } else if (depth_ == 1 && field_of_value() != Other) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool close() {
        if (--depth_ == 0 && top_is_array_ && elements_ != 3) return false;
        return true;
    }

    int depth_ = 0;
    bool top_is_array_ = false;
    unsigned elements_ = 0;
    Field field_ = Other;
    bool seen_[3] = {false, false, false};
};

}  // namespace

std::optional<Config> parse_config(std::string_view text) {
    ConfigReader reader;
    if (!run_json_reader(text, reader)) return std::nullopt;
    if (!reader.version || !reader.feature || !reader.date) return std::nullopt;
    auto when = parse_rfc3339(*reader.date);
    if (!when) return std::nullopt;
    return Config{std::move(*reader.version), *reader.feature, *when};
}

std::optional<Config> read_config() {
    auto path = config_path();
    if (!path) return std::nullopt;
    // A record is a few hundred bytes; anything far larger is not one.
    auto text = read_small_file(*path, config_size_limit);
    if (!text) return std::nullopt;
    return parse_config(*text);
}

Result<void> write_config(const Config& config) {
    auto path = config_path();
    if (!path) return std::unexpected(path.error());
    if (auto r = create_dirs(path->parent_path()); !r) return r;
    // Flushed with its folder: the download that follows is worth nothing
    // if a power loss can take the record that names it.
    return write_whole_file(*path, serialize_config(config), Flush::yes);
}

}  // namespace core
