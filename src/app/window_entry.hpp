// The one entry point of the window module, loaded only on the window path so
// that the fast path never maps the GUI libraries.
#pragma once
#include "compiled_settings.hpp"

#ifdef __APPLE__
#define TRELVIK_WINDOW_MODULE_NAME "libtrelvik-window.dylib"
#else
#define TRELVIK_WINDOW_MODULE_NAME "libtrelvik-window.so"
#endif
#define TRELVIK_WINDOW_ENTRY "trelvik_window_main"

extern "C" {
// Runs the window path until the event loop ends; returns the exit status.
using trelvik_window_main_fn = int (*)(const app::Settings* settings);
}

namespace app {
// Sets the environment for child processes, loads the module and runs it.
int run_window_path(const Settings& settings);
}  // namespace app
