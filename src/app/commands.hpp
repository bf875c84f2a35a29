// The native side of the page's two commands.
#pragma once
#include <memory>

#include "core/install.hpp"
#include "shell/shell.hpp"

namespace app {

// start_download starts one installation worker on a detached thread and
// answers null at once; a second one while a worker runs starts nothing.
// close_app asks the event loop to quit with status 0.
shell::CommandHandler make_command_handler(core::InstallOptions options);

}  // namespace app
