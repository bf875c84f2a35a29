// What every window backend does the same way: checking the settings,
// answering the application's commands, and the built-ins that touch no window
// system (events, the application's identity), with their arguments.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/protocol.hpp"
#include "shell/shell.hpp"

namespace shell {

// A built-in's answer: its JSON value, or the error text.
using Outcome = std::expected<std::string, std::string>;

// Settings a backend cannot build an application from: no window, two windows
// with one label, an icon whose bytes do not match its size.
core::Result<void> check_settings(const AppSettings& settings);

// The reply to the page for an application command; a handler that knows no
// such command, or throws, gives an error reply.
std::string answer_command(const CommandHandler& handler, const std::shared_ptr<AppHandle>& app,
                           const Request& request);

// Built-ins' values and arguments.
std::string to_json(const nlohmann::json& value);
std::expected<std::string, std::string> string_arg(const nlohmann::json& args, const char* key);

// One document's event subscriptions: listener id -> event name.
using Listeners = std::map<std::uint64_t, std::string>;
bool listens_to(const Listeners& listeners, std::string_view event);

// event|listen under the app-wide id `next_id` (advanced), event|unlisten.
Outcome listen(Listeners& listeners, std::uint64_t& next_id, const nlohmann::json& args);
Outcome unlisten(Listeners& listeners, const nlohmann::json& args);

// event|emit: the event's name and the script that delivers it to a page.
struct Emitted {
    std::string event;
    std::optional<std::string> script;  // nullopt: the payload is not JSON
};
std::expected<Emitted, std::string> emitted(const nlohmann::json& args);

// app|name, app|version, app|identifier; nullopt for any other operation.
std::optional<Outcome> app_query(const AppSettings& settings, std::string_view operation);

// The identity half of an application handle.
class NamedHandle : public AppHandle {
public:
    explicit NamedHandle(const AppSettings& settings)
        : name_(settings.product_name), version_(settings.version), identifier_(settings.identifier) {}
    std::string_view name() const noexcept override { return name_; }
    std::string_view version() const noexcept override { return version_; }
    std::string_view identifier() const noexcept override { return identifier_; }

private:
    std::string name_, version_, identifier_;
};

}  // namespace shell
