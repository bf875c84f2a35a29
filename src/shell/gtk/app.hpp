// State of one run of the GTK backend, shared by its modules. Everything here
// is touched on the main thread only, except Link's atomics.
#pragma once
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/backend.hpp"
#include "shell/shell.hpp"

namespace shell::gtk {

struct App;

// What the application handle reaches through; outlives the run so late
// calls from worker threads find it.
struct Link {
    static constexpr int no_status = -1;
    GMainLoop* loop = nullptr;            // owned reference
    std::atomic<bool> running{false};
    std::atomic<int> status{no_status};  // first quit() wins
    App* app = nullptr;                   // main thread; null once the run has ended
    ~Link();
};

struct Window {
    App* app = nullptr;
    WindowConfig config;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // The button press on the page still held: where a window drag starts from.
    struct EventFree {
        void operator()(GdkEvent* e) const { gdk_event_free(e); }
    };
    std::unique_ptr<GdkEvent, EventFree> press;
    Listeners listeners;  // of the current document
    bool minimized = false;
    bool destroyed = false;
};

struct App {
    AppSettings settings;
    CommandHandler handler;
    std::shared_ptr<AppHandle> handle;
    std::shared_ptr<Link> link;
    WebKitWebContext* context = nullptr;
    std::vector<std::unique_ptr<Window>> windows;
    std::uint64_t next_listener_id = 1;
    std::string bridge_secret;  // carried by every message of the top frame's bridge
    bool ended = false;
};

// A page's call waiting for its answer; answered with an error if dropped
// unanswered, so the page's promise always settles.
class Reply {
public:
    Reply(WebKitScriptMessageReply* reply, JSCContext* context);
    Reply(Reply&& other) noexcept;
    Reply& operator=(Reply&&) = delete;
    ~Reply();
    // `text` is a whole reply: protocol.hpp's reply_value/reply_error.
    void send(const std::string& text);

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

// builtins.cpp: runs the "shell:"-less operation `name`; false when no such
// operation exists (the reply is left unsent).
bool run_builtin(Window& window, std::string_view name, std::string_view args_json, Reply& reply);

// opener.cpp
Outcome open_url(const OpenerScope& scope, std::string_view url);
void reveal_item_in_dir(std::string path, Reply reply);

// app_handle.cpp
std::shared_ptr<AppHandle> make_handle(const AppSettings& settings, std::shared_ptr<Link> link);
// Hands an event to every page of the app listening for it (main thread).
void deliver(App& app, std::string_view name, const std::string& script);

// page_scheme.cpp: serves settings.files under trelvik://app/ on `context`.
void register_page_scheme(WebKitWebContext* context, std::span<const EmbeddedFile> files);

// window.cpp: builds, shows and starts loading one window.
core::Result<Window*> open_window(App& app, const WindowConfig& config);

// A size the user cannot change (for windows that are not resizable).
void fix_size(GtkWindow* window, int width, int height);

// bridge.cpp: the script-message handler of one window's page.
core::Result<void> attach_bridge(Window& window, WebKitUserContentManager* content);
// A new secret per run: random hex, unguessable by frames without the bridge script.
core::Result<std::string> make_bridge_secret();
// bridge.js with `secret` in its closure (the top of bridge.js says how).
std::string bridge_user_script(std::string_view secret);

}  // namespace shell::gtk
