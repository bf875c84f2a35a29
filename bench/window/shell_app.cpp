// The window path's start as the product runs it: the shell with a frameless,
// transparent 512 x 300 window showing the bench page from the embedded table.
// Prints PAINTED once the page has painted, then quits.
#include <cstdio>

#include "embedded/bench_page.hpp"
#include "shell/shell.hpp"

int main() {
    shell::WindowConfig window;
    window.title = "Trelvik Launcher";
    window.width = 512;
    window.height = 300;
    window.resizable = false;
    window.decorations = false;
    window.transparent = true;
    window.shadow = false;

    shell::AppSettings settings;
    settings.product_name = "Trelvik Launcher";
    settings.version = "0.1.0";
    settings.identifier = "org.trelvik.bench";
    settings.windows = {window};
    settings.capabilities = {{{"main"}, {"event|listen", "event|unlisten", "window|minimize",
                                         "window|start_dragging", "window|toggle_maximize"}}};
    settings.opener_scope.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
    settings.files = embedded::bench_page();

    return shell::run_or_report(settings, [](const std::shared_ptr<shell::AppHandle>& app,
                                             std::string_view command,
                                             std::string_view) -> std::optional<shell::CommandReply> {
        if (command != "painted") return std::nullopt;
        std::puts("PAINTED");
        std::fflush(stdout);
        app->quit(0);
        return std::string();
    });
}
