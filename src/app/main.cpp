// Trelvik Launcher bootstrap: start the launcher on a fresh installed runtime
// straight away, or open the window that installs one.
#include <csignal>
#include <cstdio>

#include "build_config.hpp"
#include "core/startup.hpp"
#include "core/support_log.hpp"
#include "window_entry.hpp"

int main() {
    app::BuildConfig config = app::compiled_build_config();
    auto log = core::open_support_log();
    config.log = log ? &*log : nullptr;
    if (auto runtime = core::usable_runtime(core::utc_now, config.log)) {
        if (auto started = core::start_launcher(*runtime, app::launcher_options(config)); !started) {
            // Nobody may be reading: a closed pipe must not change the exit status.
            // Ignored only here, so no started program inherits it.
            std::signal(SIGPIPE, SIG_IGN);
            core::note(config.log, "printed: " + started.error().message);
            std::printf("%s\n", started.error().message.c_str());
            std::fflush(stdout);
        }
        core::note(config.log, "exit 0");
        return 0;
    }
    const int status = app::run_window_path(config);
    core::note(config.log, "exit " + std::to_string(status));
    return status;
}
