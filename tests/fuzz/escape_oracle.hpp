// The escape oracle around an extractor: every input unpacks into a fresh
// destination inside a fresh sandbox that also holds the archive, a sentinel
// file, folder and symbolic links beside the destination. Afterwards nothing
// outside the destination may have been created, changed or removed, and no
// file descriptor may be left open; otherwise the process aborts, which
// libFuzzer reports as a finding with its input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/error.hpp"

namespace fuzz {

using Unpack = std::function<core::Result<void>(const std::filesystem::path& archive,
                                                const std::filesystem::path& destination)>;

// `archive_name` is the file the input is written to (its extension matters to
// nobody but a reader of the reproducer).
void unpack_in_sandbox(const std::uint8_t* data, std::size_t size, const char* archive_name,
                       const Unpack& unpack);

}  // namespace fuzz
