// The still-compressed data of each entry of a zip archive, found through its
// central directory, for testing and timing decoders apart from any zip reader.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace testsupport {

struct RawZipEntry {
    std::string name;
    std::uint16_t method = 0;  // 0 stored, 8 deflate, 9 Deflate64
    std::uint32_t crc32 = 0;
    std::uint64_t size = 0;  // uncompressed
    std::string data;        // compressed, as stored
};

// No zip64 or split archives: what 7zz writes for test data and one runtime.
core::Result<std::vector<RawZipEntry>> read_raw_zip_entries(const std::filesystem::path& zip);

}  // namespace testsupport
