#include "commands.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/contract.hpp"

namespace app {

shell::CommandHandler make_command_handler(core::InstallOptions options) {
    auto slot = core::InstallationSlot::make();
    return [options = std::move(options), slot](const std::shared_ptr<shell::AppHandle>& handle,
                                                 std::string_view command,
                                                 std::string_view) -> std::optional<shell::CommandReply> {
        if (command == core::contract::start_download) {
            // Two workers would write the same record, archive and runtime directory.
            if (auto lease = slot->try_claim()) {
                try {
                    std::thread([handle, options, lease = std::move(*lease)]() mutable {
                        const auto active = handle->keep_active("Installing the Java runtime");
                        core::run_installation(handle, options);
                    }).detach();
                } catch (const std::system_error& e) {
                    std::fprintf(stderr, "Trelvik Launcher: failed to spawn thread: %s\n", e.what());
                    std::exit(101);
                }
            }
            return shell::CommandReply{"null"};
        }
        if (command == core::contract::close_app) {
            if (!handle->quit(0)) std::exit(0);  // the loop is already gone
            return shell::CommandReply{"null"};
        }
        return std::nullopt;
    };
}

}  // namespace app
