// JSON reading with the strict rules our files and services need: one value
// with nothing but white space around it, read by a SAX reader that decides
// for itself which members it uses and which it skips.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace core {

// Refuses what nlohmann's reader would wrongly let through: a UTF-8 byte-order
// mark (which it skips) and a NUL byte (where it stops as if the text ended).
// A number too large for a double, which it cannot read past although JSON
// allows it, comes back as 0.0 in a copy of the text; nullopt: use the text.
Result<std::optional<std::string>> screen_json_text(std::string_view text);

// Runs a SAX reader over one whole JSON text (nothing may follow it). The
// reader keeps the reason it stopped in a member `error`.
template <class Reader>
Result<void> run_json_reader(std::string_view text, Reader& reader) {
    auto screened = screen_json_text(text);
    if (!screened) return std::unexpected(screened.error());
    const std::string_view input = *screened ? std::string_view(**screened) : text;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(input, &reader, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& ex) {
        return fail(ex.what());
    }
    if (!ok) return fail(reader.error.empty() ? "invalid JSON" : reader.error);
    return {};
}

}  // namespace core
