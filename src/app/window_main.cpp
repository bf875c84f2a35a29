// The window module's entry: the window path runs here, on the main thread.
#include "build_config.hpp"
#include "commands.hpp"
#include "embedded/page_files.hpp"
#include "settings.hpp"
#include "window_entry.hpp"

extern "C" __attribute__((visibility("default"))) int trelvik_window_main(const app::BuildConfig* config) {
    return shell::run_or_report(app::app_settings(embedded::page_files()),
                                app::make_command_handler(app::install_options(*config)));
}
