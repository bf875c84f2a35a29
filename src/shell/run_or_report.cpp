#include <cstdio>

#include "shell/shell.hpp"

namespace shell {

int run_or_report(const AppSettings& settings, CommandHandler handler, OpenedHandler on_opened,
                  const std::function<void(const std::string&)>& also_tell) {
    auto status = run(settings, std::move(handler), std::move(on_opened));
    if (status) return *status;
    const std::string shown = "running the application failed: " + status.error().message;
    std::fprintf(stderr, "%s\n", shown.c_str());
    if (also_tell) also_tell(shown);
    return failed_to_run_status;
}

}  // namespace shell
