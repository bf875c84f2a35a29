#include "shell/backend.hpp"

#include <algorithm>
#include <exception>
#include <set>

namespace shell {

using nlohmann::json;

core::Result<void> check_settings(const AppSettings& settings) {
    if (settings.windows.empty()) return core::fail("the application has no window");
    std::set<std::string> labels;
    for (const auto& w : settings.windows)
        if (!labels.insert(w.label).second) return core::fail("two windows are labelled " + w.label);
    if (const auto& icon = settings.window_icon) {
        if (icon->width <= 0 || icon->height <= 0 ||
            icon->rgba.size() != static_cast<std::size_t>(icon->width) * icon->height * 4)
            return core::fail("the window icon is not " + std::to_string(icon->width) + " x " +
                              std::to_string(icon->height) + " RGBA pixels");
    }
    return {};
}

std::string answer_command(const CommandHandler& handler, const std::shared_ptr<AppHandle>& app,
                           const Request& request) {
    try {
        auto answer = handler ? handler(app, request.cmd, request.args_json) : std::nullopt;
        if (!answer) return reply_error("unknown command: " + request.cmd);
        return reply_for(request.cmd, *answer);
    } catch (const std::exception& e) {
        return reply_error(e.what());
    } catch (...) {
        return reply_error("command " + request.cmd + " failed");
    }
}

std::string to_json(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<std::string, std::string> string_arg(const json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::unexpected(std::string(key) + " must be a string");
    return it->get<std::string>();
}

bool listens_to(const Listeners& listeners, std::string_view event) {
    return std::any_of(listeners.begin(), listeners.end(),
                       [&](const auto& entry) { return entry.second == event; });
}

Outcome listen(Listeners& listeners, std::uint64_t& next_id, const json& args) {
    auto event = string_arg(args, "event");
    if (!event) return std::unexpected(event.error());
    auto id = next_id++;
    listeners.emplace(id, *event);
    return std::to_string(id);
}

Outcome unlisten(Listeners& listeners, const json& args) {
    auto event = string_arg(args, "event");
    if (!event) return std::unexpected(event.error());
    auto id = args.find("id");
    if (id == args.end() || !id->is_number_unsigned()) return std::unexpected("id must be a listener id");
    auto it = listeners.find(id->get<std::uint64_t>());
    if (it != listeners.end() && it->second == *event) listeners.erase(it);
    return std::string("null");
}

std::expected<Emitted, std::string> emitted(const json& args) {
    auto event = string_arg(args, "event");
    if (!event) return std::unexpected(event.error());
    auto payload = args.find("payload");
    auto script = event_script(*event, payload == args.end() ? "null" : to_json(*payload));
    return Emitted{std::move(*event), std::move(script)};
}

std::optional<Outcome> app_query(const AppSettings& settings, std::string_view operation) {
    if (operation == "app|name") return to_json(settings.product_name);
    if (operation == "app|version") return to_json(settings.version);
    if (operation == "app|identifier") return to_json(settings.identifier);
    return std::nullopt;
}

}  // namespace shell
