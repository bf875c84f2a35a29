// The core's options, made from the compiled-in settings.
#pragma once
#include "compiled_settings.hpp"
#include "core/install.hpp"
#include "core/launcher.hpp"

namespace app {

core::HttpOptions http_options(const Settings& settings);
core::LauncherOptions launcher_options(const Settings& settings);
core::InstallOptions install_options(const Settings& settings);

}  // namespace app
