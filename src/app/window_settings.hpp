// The window and application settings the shell opens the page with.
#pragma once
#include <span>

#include "shell/shell.hpp"

namespace app {

shell::AppSettings app_settings(std::span<const shell::EmbeddedFile> page_files);

}  // namespace app
