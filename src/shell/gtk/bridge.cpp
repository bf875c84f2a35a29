// The native end of the bridge: one script-message handler (with reply) per
// window, routing built-ins to builtins.cpp and everything else to the
// application's command handler.
#include <cstdio>
#include <exception>
#include <random>
#include <string>

#include "shell/backend.hpp"
#include "shell/gtk/app.hpp"
#include "shell/protocol.hpp"

namespace shell::gtk {

extern const std::string_view bridge_script;

Reply::Reply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

Reply::Reply(Reply&& other) noexcept : reply_(other.reply_), context_(other.context_) {
    other.reply_ = nullptr;
    other.context_ = nullptr;
}

Reply::~Reply() {
    if (reply_) send(reply_error("the operation ended without an answer"));
}

void Reply::send(const std::string& text) {
    if (!reply_) return;
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
    reply_ = nullptr;
    context_ = nullptr;
}

namespace {

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* webkit_reply,
                    gpointer data) {
    auto& window = *static_cast<Window*>(data);
    const char* uri = webkit_web_view_get_uri(window.view);
    if (window.app->ended || window.destroyed || !uri || !is_app_url(uri)) {
        webkit_script_message_reply_return_error_message(webkit_reply,
                                                         "not allowed from this origin");
        return TRUE;
    }
    // The handler object exists in every frame, and the message does not say
    // which one posted it. Only the top frame's bridge script holds the run's
    // secret: anything else gets no answer (WebKit settles the caller's
    // promise with undefined) and nothing runs.
    if (!jsc_value_is_string(value)) return TRUE;
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), g_free);
    auto request = parse_request(text.get());
    if (!request || request->key != window.app->bridge_secret) return TRUE;

    Reply reply(webkit_reply, jsc_value_get_context(value));
    std::string_view cmd = request->cmd;
    if (cmd.starts_with(builtin_prefix)) {
        std::string_view op = cmd.substr(builtin_prefix.size());
        if (!run_builtin(window, op, request->args_json, reply))
            reply.send(reply_error("unknown command: " + request->cmd));
        return TRUE;
    }
    reply.send(answer_command(window.app->handler, window.app->handle, *request));
    return TRUE;
}

}  // namespace

core::Result<std::string> make_bridge_secret() {
    try {
        std::random_device source;
        std::string secret;
        for (int i = 0; i < 4; ++i) {
            char part[9];
            std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(source()));
            secret += part;
        }
        return secret;
    } catch (const std::exception& e) {
        return core::fail(std::string("no random source for the page bridge: ") + e.what());
    }
}

std::string bridge_user_script(std::string_view secret) {
    std::string script = "(function (bridgeSecret) {\n";
    script += bridge_script;
    script += "\n})(\"";
    script += secret;
    script += "\");\n";
    return script;
}

core::Result<void> attach_bridge(Window& window, WebKitUserContentManager* content) {
    g_signal_connect(content, "script-message-with-reply-received::trelvik",
                     G_CALLBACK(on_message), &window);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "trelvik",
                                                                                nullptr))
        return core::fail("the page bridge could not be registered");
    return {};
}

}  // namespace shell::gtk
