#include "build_config.hpp"

#include "trelvik/build_settings.hpp"

namespace app {

BuildConfig compiled_build_config() {
    return {std::string(build::release_service_url), std::string(build::fallback_download_url),
            std::string(build::launcher_server_url), std::string(build::platform),
            std::string(build::extra_ca_file),      std::string(build::fallback_sha1)};
}

core::HttpOptions http_options(const BuildConfig& config) {
    core::HttpOptions http;
    http.extra_ca_file = config.extra_ca_file;
    return http;
}

core::LauncherOptions launcher_options(const BuildConfig& config) {
    core::LauncherOptions options{config.launcher_server_url, http_options(config)};
    options.http.body_deadline = std::chrono::seconds(30);
    return options;
}

}  // namespace app
