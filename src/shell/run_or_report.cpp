#include <cstdio>

#include "shell/shell.hpp"

namespace shell {

int run_or_report(const AppSettings& settings, CommandHandler handler, OpenedHandler on_opened) {
    auto status = run(settings, std::move(handler), std::move(on_opened));
    if (status) return *status;
    std::fprintf(stderr, "running the application failed: %s\n", status.error().message.c_str());
    return failed_to_run_status;
}

}  // namespace shell
