// The compiled-in build settings, as a plain record handed to the core.
#pragma once
#include <string>

#include "core/install.hpp"
#include "core/launcher.hpp"

namespace app {

struct BuildConfig {
    std::string release_service_url;
    std::string fallback_download_url;
    std::string launcher_server_url;
    std::string platform;
    std::string extra_ca_file;
    std::string fallback_sha1;
    core::SupportLog* log = nullptr;  // not a setting: the run's bootstrap.log, when there is one
};

BuildConfig compiled_build_config();

core::HttpOptions http_options(const BuildConfig& config);
core::LauncherOptions launcher_options(const BuildConfig& config);
core::InstallOptions install_options(const BuildConfig& config);

}  // namespace app
