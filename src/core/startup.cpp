#include "startup.hpp"

#include <sys/stat.h>

#include "config.hpp"

namespace core {

std::optional<std::filesystem::path> usable_runtime(const Clock& now) {
    auto config = read_config();
    if (!config) return std::nullopt;
    auto store = data_store_dir();
    if (!store) return std::nullopt;
    auto runtime = runtime_dir(*store, config->java_feature_version);
    // A record from the future counts as fresh.
    if (is_older_than(config->install_date, now(), freshness_limit)) return std::nullopt;
    struct stat st{};
    if (::stat((runtime / marker_file_name).c_str(), &st) != 0) return std::nullopt;
    return runtime;
}

}  // namespace core
