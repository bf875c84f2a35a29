// Streaming the runtime archive to disk with progress events.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "events.hpp"
#include "http.hpp"

namespace core {

// The archive's name in the data store: the last path component of the
// release's file name. Empty, ".", ".." and names with NUL are refused, so the
// archive can only land directly in the data store.
Result<std::string> archive_file_name(std::string_view filename);

// GETs `url` into `target` (created or truncated only once a non-error status
// has arrived), sending download-progress with the bytes written and `total`.
// With `expected_sha1` the body must hash to it, or the download fails with
// "Checksum mismatch for <file>: expected <x>, got <y>". A partial or
// mismatching file is left in place.
Result<void> download_archive(EventSinkPtr events, const std::string& url, const std::filesystem::path& target,
                              std::uint64_t total, const HttpOptions& http,
                              const std::optional<std::string>& expected_sha1 = std::nullopt);

}  // namespace core
