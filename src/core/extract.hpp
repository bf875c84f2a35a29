// Unpacking a downloaded runtime archive into the runtime directory. Nothing an
// archive holds can make either operation write outside the destination.
// Both replace files (remove, then create) rather than rewrite them, so a
// program still running from an older runtime keeps what it has open, and
// both set directory modes last, deepest first, so read-only folders fill.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/events.hpp"
#include "core/inflate.hpp"

namespace core {

// Unpacks a gzip-compressed tar archive, dropping the first component of every
// name, so the archive's top folder entry creates `destination` itself (its
// parent must exist). Restores modification times and the nine permission bits.
// Reads the compressed stream to its end, so every gzip member's checksum
// counts. Sends extract-progress with compressed bytes read and the archive's size.
// `inflater` is for tests and benchmarks; the product keeps the default.
Result<void> extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& destination,
                            EventSinkPtr events, Inflater inflater = default_inflater());

// Unpacks a zip archive entry by entry in central-directory order, under the
// central directory's names, creating directories as needed and restoring the
// permission bits of entries made on Unix. Sends extract-progress with entries
// finished and the number of entries in the central directory.
Result<void> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                         EventSinkPtr events);

// Where a tar entry lands, relative to the destination ("" is the destination
// itself); nullopt when the entry is skipped.
std::optional<std::string> tar_entry_place(std::string_view name);

// Where a zip entry lands, relative to the destination ("" is the destination
// itself). Never leaves it.
std::string zip_entry_place(std::string_view name);

}  // namespace core
