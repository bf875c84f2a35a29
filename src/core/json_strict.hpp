// JSON reading with the strict rules our files and services need: one value,
// nothing after it, and no key given twice in any object.
#pragma once
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace core {

Result<nlohmann::json> parse_json_strict(std::string_view text);

// Runs a SAX reader over one whole JSON text (nothing may follow it). The
// reader keeps the reason it stopped in a member `error`.
template <class Reader>
Result<void> run_json_reader(std::string_view text, Reader& reader) {
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& ex) {
        return fail(ex.what());
    }
    if (!ok) return fail(reader.error.empty() ? "invalid JSON" : reader.error);
    return {};
}

// An integer written without sign, fraction or exponent, within [0, max].
bool is_plain_unsigned(const nlohmann::json& v, std::uint64_t max);

}  // namespace core
