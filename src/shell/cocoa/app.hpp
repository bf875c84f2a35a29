// State of one run of the Cocoa backend, shared by its modules. Everything here
// is touched on the main thread only, except Link's atomics. Objective-C objects
// are held by plain pointers under manual reference counting: each owner
// retains what it keeps and end() releases it.
#pragma once
#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/backend.hpp"
#include "shell/shell.hpp"

namespace shell::cocoa {
struct Window;
}

// The borderless window: it records the mouse-down a page drag starts from.
@interface TrelvikWindow : NSWindow {
    BOOL _focusable;
    NSEvent* _heldMouseDown;
}
@property(nonatomic) BOOL focusable;
// The left mouse-down still held, or nil; retained.
@property(nonatomic, retain) NSEvent* heldMouseDown;
@end

// The web view: takes the first click of an inactive window and shows no
// context menu of its own.
@interface TrelvikWebView : WKWebView
@end

// One window's delegate for the window, its web view and its page's messages.
// Holds the C++ window by pointer; cleared when the run ends so late callbacks
// find nothing.
@interface TrelvikWindowDelegate
    : NSObject <NSWindowDelegate, WKNavigationDelegate, WKUIDelegate, WKScriptMessageHandler> {
    shell::cocoa::Window* _owner;
}
@property(nonatomic) shell::cocoa::Window* owner;
@end

namespace shell::cocoa {

struct App;

// What the application handle reaches through; outlives the run so late
// calls from worker threads find it.
struct Link {
    static constexpr int no_status = -1;
    std::atomic<bool> running{false};
    std::atomic<int> status{no_status};  // first quit() wins
    App* app = nullptr;                  // main thread; null once the run has ended
};

struct Window {
    App* app = nullptr;
    WindowConfig config;
    TrelvikWindow* window = nullptr;  // retained
    TrelvikWebView* view = nullptr;   // retained
    TrelvikWindowDelegate* delegate = nullptr;  // retained
    WKUserContentController* content = nullptr;  // retained; holds the delegate as message handler
    Listeners listeners;  // of the current document
    // Event scripts for the current document held until it has loaded.
    bool loaded = false;
    std::vector<std::string> held_events;
    bool destroyed = false;
};

struct App {
    AppSettings settings;
    CommandHandler handler;
    std::shared_ptr<AppHandle> handle;
    std::shared_ptr<Link> link;
    id scheme_handler = nil;  // retained
    std::vector<std::unique_ptr<Window>> windows;
    std::uint64_t next_listener_id = 1;
    bool ended = false;
};

// The bridge's message handler name, as the page sees it.
inline constexpr const char* channel_name = "trelvik";

// builtins.mm: runs the "shell:"-less operation `name`; nullopt when no such
// operation exists.
std::optional<Outcome> run_builtin(Window& window, std::string_view name, std::string_view args_json);

// opener.mm
Outcome open_url(const OpenerScope& scope, std::string_view url);
Outcome reveal_item_in_dir(const std::string& path);

// app_handle.mm
std::shared_ptr<AppHandle> make_handle(const AppSettings& settings, std::shared_ptr<Link> link);
// Hands an event to every page of the app listening for it (main thread).
void deliver(App& app, std::string_view name, const std::string& script);
// Runs the events held for a page that has now loaded.
void release_held_events(Window& window);

// page_scheme.mm: a scheme handler serving `files` under trelvik://app/; retained.
id make_page_scheme_handler(std::span<const EmbeddedFile> files);

// bridge.mm: the document-start scripts and the page's messages.
WKUserContentController* make_content_controller(TrelvikWindowDelegate* delegate);
void on_message(Window& window, WKScriptMessage* message);

// window.mm: builds, shows and starts loading one window.
core::Result<Window*> open_window(App& app, const WindowConfig& config);
// Detaches a window from its delegates and web view and releases them.
void close_down(Window& window);

// NSString from UTF-8 bytes; invalid bytes make an empty string.
NSString* ns_string(std::string_view text);
std::string std_string(NSString* text);

}  // namespace shell::cocoa
