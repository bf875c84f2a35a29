// run(): builds the application from its settings and runs the main loop.
#include "shell/backend.hpp"
#include "shell/gtk/app.hpp"

namespace shell::gtk {
namespace {

std::string no_display_message() {
    const char* display = g_getenv("DISPLAY");
    if (!display || !*display) display = g_getenv("WAYLAND_DISPLAY");
    if (!display || !*display) return "cannot open display: none is set";
    return std::string("cannot open display: ") + display;
}

// Ends what is left of the run; no callback may reach it afterwards.
void end(App& app) {
    app.link->running = false;
    app.link->app = nullptr;
    app.ended = true;
    for (auto& w : app.windows) {
        // The web view's objects may outlive this run; none may call back into it.
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w.get());
        g_signal_handlers_disconnect_by_data(w->view, w.get());
        if (!w->destroyed) {
            g_signal_handlers_disconnect_by_data(w->window, w.get());
            gtk_widget_destroy(GTK_WIDGET(w->window));
        }
        g_object_unref(w->view);
    }
    if (app.context) g_object_unref(app.context);
    app.context = nullptr;
}

}  // namespace
}  // namespace shell::gtk

namespace shell {

core::Result<int> run(const AppSettings& settings, CommandHandler handler, OpenedHandler on_opened) {
    using namespace gtk;
    if (auto ok = check_settings(settings); !ok) return std::unexpected(ok.error());
    if (!gtk_init_check(nullptr, nullptr)) return core::fail(no_display_message());

    auto secret = make_bridge_secret();
    if (!secret) return std::unexpected(secret.error());

    App app;
    app.bridge_secret = std::move(*secret);
    app.settings = settings;
    app.handler = std::move(handler);
    app.link = std::make_shared<Link>();
    app.link->loop = g_main_loop_new(nullptr, FALSE);
    app.link->app = &app;
    app.handle = make_handle(app.settings, app.link);
    app.context = settings.ephemeral_web_data ? webkit_web_context_new_ephemeral()
                                              : webkit_web_context_new();
    register_page_scheme(app.context, app.settings.files);

    for (const auto& config : app.settings.windows) {
        if (auto opened = open_window(app, config); !opened) {
            end(app);
            return std::unexpected(opened.error());
        }
    }
    app.link->running = true;
    if (on_opened) on_opened(app.handle);
    g_main_loop_run(app.link->loop);
    end(app);
    int status = app.link->status.load();
    return status == Link::no_status ? 0 : status;
}

}  // namespace shell
