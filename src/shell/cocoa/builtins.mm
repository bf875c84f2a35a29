// The built-in operations a page may ask for, each checked against the
// capability of the window showing it.
#include <nlohmann/json.hpp>

#include <cmath>

#include "shell/capability.hpp"
#include "shell/cocoa/app.hpp"
#include "shell/protocol.hpp"

namespace shell::cocoa {
namespace {

using nlohmann::json;

// Two finite numbers, as set_size and set_position take them.
std::expected<NSPoint, std::string> pair_arg(const json& args, const char* a, const char* b) {
    auto first = args.find(a), second = args.find(b);
    for (auto [it, key] : {std::pair(first, a), std::pair(second, b)})
        if (it == args.end() || !it->is_number() || !std::isfinite(it->get<double>()))
            return std::unexpected(std::string(key) + " must be a number");
    return NSMakePoint(first->get<double>(), second->get<double>());
}

const Outcome null_value = std::string("null");

// Screen coordinates run up from the bottom of the primary screen; the page's
// run down from its top.
CGFloat primary_top() {
    NSArray* screens = [NSScreen screens];
    return [screens count] ? NSMaxY([[screens objectAtIndex:0] frame]) : 0;
}

CGFloat scale(Window& w) { return [w.window backingScaleFactor]; }

// event
Outcome listen_op(Window& w, const json& args) { return listen(w.listeners, w.app->next_listener_id, args); }
Outcome unlisten_op(Window& w, const json& args) { return unlisten(w.listeners, args); }

Outcome emit_op(Window& w, const json& args) {
    auto event = emitted(args);
    if (!event) return std::unexpected(event.error());
    if (event->script) deliver(*w.app, event->event, *event->script);
    return null_value;
}

// window actions
Outcome minimize(Window& w, const json&) {
    // Not performMiniaturize:, which beeps for a window without buttons.
    [w.window miniaturize:nil];
    return null_value;
}

Outcome start_dragging(Window& w, const json&) {
    NSEvent* press = w.window.heldMouseDown;
    if (!press) return std::unexpected("no mouse button is held down on the window");
    [w.window performWindowDragWithEvent:press];
    // The window server takes the pointer for the drag: the page would never see
    // the button come up and go on treating every move as part of the press.
    NSEvent* release = [NSEvent mouseEventWithType:NSEventTypeLeftMouseUp
                                          location:[press locationInWindow]
                                     modifierFlags:[press modifierFlags]
                                         timestamp:[press timestamp]
                                      windowNumber:[press windowNumber]
                                           context:nil
                                       eventNumber:[press eventNumber]
                                        clickCount:[press clickCount]
                                          pressure:0];
    w.window.heldMouseDown = nil;
    if (release) [w.view mouseUp:release];
    return null_value;
}

Outcome toggle_maximize(Window& w, const json&) {
    // zoom: acts on any window; performZoom: needs a zoom button.
    [w.window zoom:nil];
    return null_value;
}

Outcome close(Window& w, const json&) {
    [w.window close];
    return null_value;
}

Outcome hide(Window& w, const json&) {
    [w.window orderOut:nil];
    return null_value;
}

Outcome set_size(Window& w, const json& args) {
    auto size = pair_arg(args, "width", "height");
    if (!size) return std::unexpected(size.error());
    double width = std::round(size->x), height = std::round(size->y);
    if (width < 1 || height < 1) return std::unexpected("width and height must be at least 1");
    // Keep the top-left corner where it is, as the page sees the window.
    NSRect frame = [w.window frame];
    NSPoint top_left = NSMakePoint(NSMinX(frame), NSMaxY(frame));
    [w.window setContentSize:NSMakeSize(width, height)];
    [w.window setFrameTopLeftPoint:top_left];
    return null_value;
}

Outcome set_position(Window& w, const json& args) {
    auto position = pair_arg(args, "x", "y");
    if (!position) return std::unexpected(position.error());
    [w.window setFrameTopLeftPoint:NSMakePoint(std::round(position->x),
                                               primary_top() - std::round(position->y))];
    return null_value;
}

Outcome set_title(Window& w, const json& args) {
    auto title = string_arg(args, "title");
    if (!title) return std::unexpected(title.error());
    [w.window setTitle:ns_string(*title)];
    return null_value;
}

// window queries; sizes and positions in physical pixels
Outcome title(Window& w, const json&) { return to_json(std_string([w.window title])); }

Outcome inner_size(Window& w, const json&) {
    NSRect bounds = [[w.window contentView] bounds];
    return to_json({{"width", std::lround(NSWidth(bounds) * scale(w))},
                    {"height", std::lround(NSHeight(bounds) * scale(w))}});
}

Outcome outer_position(Window& w, const json&) {
    NSRect frame = [w.window frame];
    return to_json({{"x", std::lround(NSMinX(frame) * scale(w))},
                    {"y", std::lround((primary_top() - NSMaxY(frame)) * scale(w))}});
}

Outcome scale_factor(Window& w, const json&) { return to_json(scale(w)); }
Outcome is_maximized(Window& w, const json&) { return to_json(bool([w.window isZoomed])); }
Outcome is_minimized(Window& w, const json&) { return to_json(bool([w.window isMiniaturized])); }
Outcome is_visible(Window& w, const json&) { return to_json(bool([w.window isVisible])); }
Outcome is_focused(Window& w, const json&) { return to_json(bool([w.window isKeyWindow])); }
Outcome is_decorated(Window& w, const json&) { return to_json(w.config.decorations); }
Outcome is_resizable(Window& w, const json&) { return to_json(w.config.resizable); }

// opener
Outcome open_url_op(Window& w, const json& args) {
    auto url = string_arg(args, "url");
    if (!url) return std::unexpected(url.error());
    return open_url(w.app->settings.opener_scope, *url);
}

Outcome reveal_op(Window&, const json& args) {
    auto path = string_arg(args, "path");
    if (!path) return std::unexpected(path.error());
    return reveal_item_in_dir(*path);
}

struct Builtin {
    std::string_view name;
    Outcome (*run)(Window&, const json&);
};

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
    {"opener|reveal_item_in_dir", reveal_op},
};

}  // namespace

std::optional<Outcome> run_builtin(Window& window, std::string_view name, std::string_view args_json) {
    const AppSettings& settings = window.app->settings;
    const Builtin* found = nullptr;
    for (const auto& b : builtins)
        if (b.name == name) found = &b;
    auto query = app_query(settings, name);
    if (!found && !query) return std::nullopt;
    if (!granted(settings.capabilities, window.config.label, name))
        return std::unexpected(std::string(name) + " not allowed by the capability");
    if (query) return *query;
    auto args = json::parse(args_json.begin(), args_json.end(), nullptr, false);
    if (args.is_discarded() || !args.is_object()) args = json::object();
    return found->run(window, args);
}

}  // namespace shell::cocoa
