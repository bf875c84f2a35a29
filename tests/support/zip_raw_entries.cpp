#include "zip_raw_entries.hpp"

#include <fstream>
#include <iterator>
#include <string_view>

namespace testsupport {

namespace {

std::uint32_t le(std::string_view s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

}  // namespace

core::Result<std::vector<RawZipEntry>> read_raw_zip_entries(const std::filesystem::path& zip) {
    std::ifstream in(zip, std::ios::binary);
    if (!in) return core::fail("cannot open " + zip.string());
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string_view z(file);
    // The end record sits within the last 64 KiB (its comment is at most that long).
    auto end = z.rfind(std::string_view("PK\5\6", 4));
    if (end == std::string_view::npos || end + 22 > z.size()) return core::fail("no end of central directory");
    std::uint32_t count = le(z, end + 10, 2);
    std::size_t at = le(z, end + 16, 4);
    std::vector<RawZipEntry> entries;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + 46 > z.size() || le(z, at, 4) != 0x02014b50) return core::fail("bad central directory entry");
        RawZipEntry e;
        e.method = static_cast<std::uint16_t>(le(z, at + 10, 2));
        e.crc32 = le(z, at + 16, 4);
        std::uint32_t packed = le(z, at + 20, 4);
        e.size = le(z, at + 24, 4);
        std::size_t name_len = le(z, at + 28, 2), extra_len = le(z, at + 30, 2), comment_len = le(z, at + 32, 2);
        std::size_t local = le(z, at + 42, 4);
        if (packed == 0xffffffff || e.size == 0xffffffff || local == 0xffffffff) return core::fail("zip64 entry");
        e.name = std::string(z.substr(at + 46, name_len));
        if (local + 30 > z.size() || le(z, local, 4) != 0x04034b50) return core::fail("bad local header: " + e.name);
        std::size_t data_at = local + 30 + le(z, local + 26, 2) + le(z, local + 28, 2);
        if (data_at + packed > z.size()) return core::fail("entry data past the end: " + e.name);
        e.data = std::string(z.substr(data_at, packed));
        entries.push_back(std::move(e));
        at += 46 + name_len + extra_len + comment_len;
    }
    return entries;
}

}  // namespace testsupport
