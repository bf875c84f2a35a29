// The application handle: events and quit requests from any thread, carried
// to the main queue, which runs them in the order they were queued.
#include <dispatch/dispatch.h>

#include "shell/cocoa/app.hpp"
#include "shell/protocol.hpp"

namespace shell::cocoa {
namespace {

// [NSApp stop:] only takes effect once the loop has handled an event, so one
// is posted behind it.
void stop_loop() {
    [NSApp stop:nil];
    NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                       location:NSZeroPoint
                                  modifierFlags:0
                                      timestamp:0
                                   windowNumber:0
                                        context:nil
                                        subtype:0
                                          data1:0
                                          data2:0];
    [NSApp postEvent:wake atStart:NO];
}

class Handle final : public NamedHandle {
public:
    Handle(const AppSettings& settings, std::shared_ptr<Link> link)
        : NamedHandle(settings), link_(std::move(link)) {}

    void emit(std::string_view name, std::string_view payload_json) noexcept override {
        if (!link_->running.load()) return;
        try {
            auto script = event_script(name, payload_json);
            if (!script) return;
            // Copies the block captures: the shared link and both strings.
            std::shared_ptr<Link> link = link_;
            std::string event(name);
            std::string source = std::move(*script);
            dispatch_async(dispatch_get_main_queue(), ^{
              if (link->app) deliver(*link->app, event, source);
            });
        } catch (...) {
            // Out of memory: the event is lost, as any failed send is.
        }
    }

    bool quit(int code) noexcept override {
        if (!link_->running.load()) return false;
        int none = Link::no_status;
        link_->status.compare_exchange_strong(none, code);
        std::shared_ptr<Link> link = link_;
        dispatch_async(dispatch_get_main_queue(), ^{
          if (link->app) stop_loop();
        });
        return true;
    }

    // App Nap would throttle a download in a minimized or hidden window.
    std::shared_ptr<void> keep_active(std::string_view reason) noexcept override {
        try {
            NSString* why = ns_string(reason);
            id<NSObject> token = [[[NSProcessInfo processInfo] beginActivityWithOptions:NSActivityUserInitiated
                                                                                  reason:why] retain];
            if (!token) return nullptr;
            return std::shared_ptr<void>(static_cast<void*>(token), [](void* held) {
                id<NSObject> t = static_cast<id<NSObject>>(held);
                [[NSProcessInfo processInfo] endActivity:t];
                [t release];
            });
        } catch (...) {
            return nullptr;
        }
    }

private:
    std::shared_ptr<Link> link_;
};

void evaluate(Window& w, const std::string& script) {
    [w.view evaluateJavaScript:ns_string(script) completionHandler:nil];
}

}  // namespace

std::shared_ptr<AppHandle> make_handle(const AppSettings& settings, std::shared_ptr<Link> link) {
    return std::make_shared<Handle>(settings, std::move(link));
}

void deliver(App& app, std::string_view name, const std::string& script) {
    for (auto& w : app.windows) {
        if (w->destroyed || !listens_to(w->listeners, name)) continue;
        if (w->loaded)
            evaluate(*w, script);
        else
            w->held_events.push_back(script);
    }
}

void release_held_events(Window& window) {
    auto held = std::move(window.held_events);
    window.held_events.clear();
    for (const auto& script : held) evaluate(window, script);
}

NSString* ns_string(std::string_view text) {
    NSString* s = [[NSString alloc] initWithBytes:text.data()
                                           length:text.size()
                                         encoding:NSUTF8StringEncoding];
    return s ? [s autorelease] : @"";
}

std::string std_string(NSString* text) {
    const char* utf8 = text ? [text UTF8String] : nullptr;
    return utf8 ? std::string(utf8) : std::string();
}

}  // namespace shell::cocoa
