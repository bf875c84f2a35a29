// Where an archive entry lands beneath the destination, from its stored name.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace core {

// Where a tar entry lands, relative to the destination ("" is the destination
// itself); nullopt when the entry is skipped.
std::optional<std::string> tar_entry_place(std::string_view name);

// Where a zip entry lands, relative to the destination ("" is the destination
// itself). Never leaves it.
std::string zip_entry_place(std::string_view name);

}  // namespace core
