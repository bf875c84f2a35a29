#include "build_config.hpp"


namespace app {

core::HttpOptions http_options(const BuildConfig& config) {
    core::HttpOptions http;
    http.extra_ca_file = config.extra_ca_file;
    http.log = config.log;
    return http;
}

core::LauncherOptions launcher_options(const BuildConfig& config) {
    core::LauncherOptions options{config.launcher_server_url, http_options(config)};
    options.http.body_deadline = std::chrono::seconds(30);
    options.log = config.log;
    return options;
}

core::InstallOptions install_options(const BuildConfig& config) {
    core::InstallOptions options;
    options.release = core::ReleaseOptions{config.release_service_url, config.platform, http_options(config)};
    options.fallback_download_url = config.fallback_download_url;
    options.fallback_sha1 = config.fallback_sha1;
    options.download_http = http_options(config);
    options.launcher = launcher_options(config);
    options.log = config.log;
    return options;
}

}  // namespace app
