// The built-in operations a page may ask for, each checked against the
// capability of the window showing it.
#include <nlohmann/json.hpp>

#include <cmath>

#include "shell/capability.hpp"
#include "shell/gtk/app.hpp"
#include "shell/protocol.hpp"

namespace shell::gtk {
namespace {

using nlohmann::json;

// Answers the operations a page requests by name, such as "window|set_size". run_builtin looks the
// name up, checks the window's capability, and only then parses the arguments and runs the
// handler. A handler returns an Outcome, JSON text or an error message, which run_builtin turns
// into the reply. Revealing an item differs: it takes the Reply along and answers through that.
// Handlers can count on args being a JSON object, so number_arg calls find on it without checking.
std::expected<double, std::string> number_arg(const json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number() || !std::isfinite(it->get<double>()))
        return std::unexpected(std::string(key) + " must be a number");
    return it->get<double>();
}

int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

// JSON text rather than a C++ null: the answer of operations that have nothing to return.
const Outcome null_value = std::string("null");

// event
Outcome listen_op(Window& w, const json& args) { return listen(w.listeners, w.app->next_listener_id, args); }
Outcome unlisten_op(Window& w, const json& args) { return unlisten(w.listeners, args); }

Outcome emit_op(Window& w, const json& args) {
    auto sent = emitted(args);
    if (!sent) return std::unexpected(sent.error());
    if (sent->script) deliver(*w.app, sent->event, *sent->script);
    return null_value;
}

// window actions
Outcome minimize(Window& w, const json&) {
    gtk_window_iconify(w.window);
    return null_value;
}

Outcome start_dragging(Window& w, const json&) {
    if (!w.press) return std::unexpected("no mouse button is held down on the window");
    // A reference into w.press, valid only until that is reset; the release event sent below
    // already resets it through on_button_release.
    const GdkEventButton& press = w.press->button;
    gtk_window_begin_move_drag(w.window, static_cast<gint>(press.button), pixels(press.x_root),
                               pixels(press.y_root), press.time);
    // The drag takes the pointer: the page would never see the button come up
    // and go on treating every move as part of the press.
    GdkEvent* release = gdk_event_copy(w.press.get());
    release->type = GDK_BUTTON_RELEASE;
    // A release event's state still lists its button as down, which the copied press does not:
    // button 1 adds GDK_BUTTON1_MASK, button 3 the same mask shifted by 2.
    release->button.state |= GDK_BUTTON1_MASK << (press.button - 1);
    gtk_widget_event(GTK_WIDGET(w.view), release);
    gdk_event_free(release);
    w.press.reset();
    return null_value;
}

Outcome toggle_maximize(Window& w, const json&) {
    if (gtk_window_is_maximized(w.window))
        gtk_window_unmaximize(w.window);
    else
        gtk_window_maximize(w.window);
    return null_value;
}

Outcome close(Window& w, const json&) {
    gtk_window_close(w.window);
    return null_value;
}

Outcome hide(Window& w, const json&) {
    gtk_widget_hide(GTK_WIDGET(w.window));
    return null_value;
}

// Two numeric arguments, as set_size and set_position take them.
std::expected<std::pair<int, int>, std::string> pair_arg(const json& args, const char* a, const char* b) {
    auto first = number_arg(args, a);
    if (!first) return std::unexpected(first.error());
    auto second = number_arg(args, b);
    if (!second) return std::unexpected(second.error());
    return std::pair(pixels(*first), pixels(*second));
}

Outcome set_size(Window& w, const json& args) {
    auto size = pair_arg(args, "width", "height");
    if (!size) return std::unexpected(size.error());
    auto [width, height] = *size;
    // Checked after rounding, so 0.4 becomes 0 and is refused, while 0.5 becomes 1 and passes. GTK
    // requires sizes above zero.
    if (width < 1 || height < 1) return std::unexpected("width and height must be at least 1");
    // The hints of a fixed window pin it to its old size, so they have to change first or the
    // resize would be held to them.
    if (!w.config.resizable) fix_size(w.window, width, height);
    gtk_window_resize(w.window, width, height);
    return null_value;
}

Outcome set_position(Window& w, const json& args) {
    auto position = pair_arg(args, "x", "y");
    if (!position) return std::unexpected(position.error());
    gtk_window_move(w.window, position->first, position->second);
    return null_value;
}

Outcome set_title(Window& w, const json& args) {
    auto title = string_arg(args, "title");
    if (!title) return std::unexpected(title.error());
    gtk_window_set_title(w.window, title->c_str());
    return null_value;
}

// window queries; sizes and positions in physical pixels
int scale(Window& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); }

Outcome title(Window& w, const json&) {
    const char* t = gtk_window_get_title(w.window);
    return to_json(t ? t : "");
}

Outcome inner_size(Window& w, const json&) {
    GtkWidget* view = GTK_WIDGET(w.view);
    // The view's allocation leaves out the window frame. GTK counts logical pixels: 640 by 480 at
    // scale 2 is answered as 1280 by 960.
    return to_json({{"width", gtk_widget_get_allocated_width(view) * scale(w)},
                    {"height", gtk_widget_get_allocated_height(view) * scale(w)}});
}

Outcome outer_position(Window& w, const json&) {
    int x = 0, y = 0;
    gtk_window_get_position(w.window, &x, &y);
    return to_json({{"x", x * scale(w)}, {"y", y * scale(w)}});
}

Outcome scale_factor(Window& w, const json&) { return to_json(scale(w)); }
// gboolean is an int; without the bool casts here and below the page would get a number instead of
// true or false.
Outcome is_maximized(Window& w, const json&) { return to_json(bool(gtk_window_is_maximized(w.window))); }
Outcome is_minimized(Window& w, const json&) { return to_json(w.minimized); }
Outcome is_visible(Window& w, const json&) { return to_json(bool(gtk_widget_get_visible(GTK_WIDGET(w.window)))); }
Outcome is_focused(Window& w, const json&) { return to_json(bool(gtk_window_is_active(w.window))); }
Outcome is_decorated(Window& w, const json&) { return to_json(bool(gtk_window_get_decorated(w.window))); }
// Taken from the config because fix_size works through geometry hints, and GTK itself would still
// call such a window resizable.
Outcome is_resizable(Window& w, const json&) { return to_json(w.config.resizable); }

// opener
Outcome open_url_op(Window& w, const json& args) {
    auto url = string_arg(args, "url");
    if (!url) return std::unexpected(url.error());
    return open_url(w.app->settings.opener_scope, *url);
}

struct Builtin {
    std::string_view name;
    Outcome (*run)(Window&, const json&);
};

// Names must stay unique: the search in run_builtin does not stop at a match, so a later duplicate
// would win.
constexpr Builtin builtins[] = {
    {"event|listen", listen_op},
    {"event|unlisten", unlisten_op},
    {"event|emit", emit_op},
    {"window|minimize", minimize},
    {"window|start_dragging", start_dragging},
    {"window|toggle_maximize", toggle_maximize},
    {"window|close", close},
    {"window|hide", hide},
    {"window|set_size", set_size},
    {"window|set_position", set_position},
    {"window|set_title", set_title},
    {"window|title", title},
    {"window|inner_size", inner_size},
    {"window|outer_position", outer_position},
    {"window|scale_factor", scale_factor},
    {"window|is_maximized", is_maximized},
    {"window|is_minimized", is_minimized},
    {"window|is_visible", is_visible},
    {"window|is_focused", is_focused},
    {"window|is_decorated", is_decorated},
    {"window|is_resizable", is_resizable},
    {"opener|open_url", open_url_op},
};

// Kept out of the table because a handler has to return its Outcome at once, while the file
// manager's answer to a reveal arrives later in a callback.
constexpr std::string_view reveal_name = "opener|reveal_item_in_dir";

}  // namespace

// Returns false only for an unknown name, with reply untouched. True means reply was sent, or
// moved into reveal_item_in_dir, and must not be used again.
bool run_builtin(Window& window, std::string_view name, std::string_view args_json, Reply& reply) {
    const AppSettings& settings = window.app->settings;
    const Builtin* found = nullptr;
    for (const auto& b : builtins)
        if (b.name == name) found = &b;
    // Asked before the capability check because it helps decide whether the name is known; its
    // result is not sent unless the check passes.
    auto query = app_query(settings, name);
    if (!found && !query && name != reveal_name) return false;

    if (!granted(settings.capabilities, window.config.label, name)) {
        reply.send(reply_error(std::string(name) + " not allowed by the capability"));
        return true;
    }
    if (query) {
        reply.send(*query ? reply_value(**query) : reply_error(query->error()));
        return true;
    }
    auto args = json::parse(args_json.begin(), args_json.end(), nullptr, false);
    // Malformed text and non-objects count as no arguments: minimize still works, while set_size
    // given [1,2] answers that width must be a number.
    if (args.is_discarded() || !args.is_object()) args = json::object();

    if (!found) {
        auto path = string_arg(args, "path");
        if (!path)
            reply.send(reply_error(path.error()));
        else
            reveal_item_in_dir(*path, std::move(reply));
        return true;
    }
    auto outcome = found->run(window, args);
    reply.send(outcome ? reply_value(*outcome) : reply_error(outcome.error()));
    return true;
}

}  // namespace shell::gtk
