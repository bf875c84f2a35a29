// JSON reading with the strict rules our files and services need: one value,
// nothing after it, and no key given twice in any object.
#pragma once
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace core {

Result<nlohmann::json> parse_json_strict(std::string_view text);

// An integer written without sign, fraction or exponent, within [0, max].
bool is_plain_unsigned(const nlohmann::json& v, std::uint64_t max);

}  // namespace core
