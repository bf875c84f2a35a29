// The application handle: events and quit requests from any thread, carried
// to the main loop.
#include "shell/gtk/app.hpp"
#include "shell/protocol.hpp"

namespace shell::gtk {

Link::~Link() {
    if (loop) g_main_loop_unref(loop);
}

namespace {

struct Job {
    std::shared_ptr<Link> link;
    std::string name;
    std::string script;
};

gboolean run_job(gpointer data) {
    auto* job = static_cast<Job*>(data);
    if (job->link->app) deliver(*job->link->app, job->name, job->script);
    return G_SOURCE_REMOVE;
}

void delete_job(gpointer data) { delete static_cast<Job*>(data); }

class Handle final : public NamedHandle {
public:
    Handle(const AppSettings& settings, std::shared_ptr<Link> link)
        : NamedHandle(settings), link_(std::move(link)) {}

    void emit(std::string_view name, std::string_view payload_json) noexcept override {
        if (!link_->running.load()) return;
        try {
            auto script = event_script(name, payload_json);
            if (!script) return;
            // An idle source per event, attached in call order, rather than
            // g_main_context_invoke: that one runs the callback right here when
            // the calling thread can take the context, and so on a worker thread
            // whenever the loop is not running.
            GSource* source = g_idle_source_new();
            g_source_set_priority(source, G_PRIORITY_DEFAULT);
            g_source_set_callback(source, run_job, new Job{link_, std::string(name), std::move(*script)},
                                  delete_job);
            g_source_attach(source, nullptr);
            g_source_unref(source);
        } catch (...) {
            // Out of memory: the event is lost, as any failed send is.
        }
    }

    bool quit(int code) noexcept override {
        if (!link_->running.load()) return false;
        int none = Link::no_status;
        link_->status.compare_exchange_strong(none, code);
        g_main_loop_quit(link_->loop);
        return true;
    }

private:
    std::shared_ptr<Link> link_;
};

}  // namespace

std::shared_ptr<AppHandle> make_handle(const AppSettings& settings, std::shared_ptr<Link> link) {
    return std::make_shared<Handle>(settings, std::move(link));
}

void deliver(App& app, std::string_view name, const std::string& script) {
    for (auto& w : app.windows) {
        if (w->destroyed) continue;
        if (listens_to(w->listeners, name))
            webkit_web_view_evaluate_javascript(w->view, script.data(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
    }
}

}  // namespace shell::gtk
