// The window shell: one application of web-view windows built from a settings
// record, showing embedded page files, with a command bridge, events, a
// capability check on built-in operations and an external-link opener.
// Backend-neutral: the GTK backend lives in gtk/, a WKWebView one implements
// the same declarations on macOS. Knows nothing of what the application does.
#pragma once
#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/events.hpp"

namespace shell {

// Pages are served from this one origin: <scheme>://<host>/<path>.
inline constexpr std::string_view app_scheme = "trelvik";
inline constexpr std::string_view app_host = "app";

// One page file compiled into the program (see cmake/embed_files.cmake).
struct EmbeddedFile {
    std::string_view path;  // "/index.html"
    std::string_view mime;  // from the extension
    std::span<const unsigned char> data;  // Brotli-compressed
    std::size_t size = 0;                 // decompressed size
};

// The file served for a request path: the path itself, then path + ".html",
// path + "/index.html", then "/index.html"; nullptr only when none exists.
const EmbeddedFile* find_page_file(std::span<const EmbeddedFile> files, std::string_view path);

// The file served for a request's path as the URL carries it: percent-decoded,
// then looked up as find_page_file does. A path that cannot be decoded (a bad
// escape, an encoded NUL) names no file, so it gets the same fallbacks.
const EmbeddedFile* find_requested_file(std::span<const EmbeddedFile> files, std::string_view url_path);

// The file's original bytes.
core::Result<std::string> inflate(const EmbeddedFile& file);

struct WindowConfig {
    std::string label = "main";
    std::string title;
    std::string url = "index.html";  // path of an embedded file, may carry ?query
    double width = 800;              // inner size, logical pixels
    double height = 600;
    bool center = true;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;  // window without a background of its own; the page paints
    bool shadow = true;        // drawn only where the platform draws one for this window kind
    bool visible = true;
    bool focused = true;
    bool focusable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    bool always_on_top = false;
    bool zoom_hotkeys = false;  // ctrl +/-/0 and ctrl+wheel change the page zoom
    bool drag_drop = true;      // files may be dropped onto the page
};

// Built-in operations a page may ask for, by window label. Permission names
// are the operation names: "window|minimize", "event|listen", "opener|open_url"…
struct Capability {
    std::vector<std::string> windows;
    std::vector<std::string> permissions;
};

// Every built-in operation, in groups an application can grant as a whole.
inline constexpr std::array<std::string_view, 3> event_permissions = {
    "event|listen", "event|unlisten", "event|emit"};
inline constexpr std::array<std::string_view, 3> app_permissions = {"app|name", "app|version",
                                                                     "app|identifier"};
inline constexpr std::array<std::string_view, 10> window_query_permissions = {
    "window|title",        "window|inner_size",   "window|outer_position", "window|scale_factor",
    "window|is_maximized", "window|is_minimized", "window|is_visible",     "window|is_focused",
    "window|is_decorated", "window|is_resizable"};
inline constexpr std::array<std::string_view, 8> window_action_permissions = {
    "window|minimize", "window|start_dragging", "window|toggle_maximize", "window|close",
    "window|hide",     "window|set_size",       "window|set_position",    "window|set_title"};
inline constexpr std::array<std::string_view, 2> opener_permissions = {
    "opener|open_url", "opener|reveal_item_in_dir"};

// URLs the opener may hand to the system: glob patterns where '*' is any text.
struct OpenerScope {
    std::vector<std::string> allow;
};

// True when the opener may open `url`: it has a scheme, the scheme is not
// "file", and it matches one of the patterns (the scheme compared without case).
bool opener_allows(const OpenerScope& scope, std::string_view url);

struct Icon {
    int width = 0;
    int height = 0;
    std::span<const unsigned char> rgba;  // width * height * 4 bytes, rows top-down
};

struct AppSettings {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    std::vector<WindowConfig> windows;
    std::vector<Capability> capabilities;
    OpenerScope opener_scope;
    std::span<const EmbeddedFile> files;
    std::optional<Icon> window_icon;
    bool ephemeral_web_data = true;  // storage, caches and cookies never reach the disk
};

// The running application as native code sees it; shared with worker threads.
class AppHandle : public core::EventSink {
public:
    // Any thread. Delivered to every page listening for `name`, in the order
    // of the calls; a payload that is not JSON, or sent after the loop has
    // ended, is dropped.
    void emit(std::string_view name, std::string_view payload_json) noexcept override = 0;

    // Any thread. Asks the event loop to end; run() then returns `code` (the
    // first request wins). False when the loop has already ended: the caller
    // then cleans up and exits by itself.
    virtual bool quit(int code) noexcept = 0;

    // Any thread. While the returned token lives the system does not throttle
    // the process as an idle background app (macOS's App Nap) nor let the
    // machine idle-sleep; nothing to do elsewhere, where the token is empty.
    virtual std::shared_ptr<void> keep_active(std::string_view reason) noexcept {
        (void)reason;
        return nullptr;
    }

    virtual std::string_view name() const noexcept = 0;
    virtual std::string_view version() const noexcept = 0;
    virtual std::string_view identifier() const noexcept = 0;
};

// A command's result as JSON text ("" reads as null), or its error text.
using CommandReply = std::expected<std::string, std::string>;

// Runs on the main thread for every page command that is not a built-in.
// nullopt: not this handler's command; the page gets "unknown command: <name>".
using CommandHandler = std::function<std::optional<CommandReply>(
    const std::shared_ptr<AppHandle>& app, std::string_view command, std::string_view args_json)>;

// Runs once on the main thread as soon as the application is known to open:
// the toolkit is up and every window is built and shown, but the event loop
// has not started and the pages are still loading. Never without a display.
using OpenedHandler = std::function<void(const std::shared_ptr<AppHandle>& app)>;

// Builds the application and runs its event loop on the calling thread, which
// must be the process's main thread. Returns the status given to quit(), or 0
// once the last window has closed; an error when no display can be opened or
// a window cannot be built.
core::Result<int> run(const AppSettings& settings, CommandHandler handler, OpenedHandler on_opened = {});

inline constexpr int failed_to_run_status = 101;

// run(), with a failure written to standard error as "running the application
// failed: <reason>" and turned into failed_to_run_status.
int run_or_report(const AppSettings& settings, CommandHandler handler, OpenedHandler on_opened = {});

}  // namespace shell
