// The compiled-in window and application settings.
#pragma once
#include <span>

#include "shell/shell.hpp"

namespace app {

shell::AppSettings app_settings(std::span<const shell::EmbeddedFile> page_files);

}  // namespace app
