// Incompressible files of a given size, written in blocks so size costs no memory.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace testsupport {

inline void write_random_file(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed = 42) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 gen(seed);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t left = size; left > 0;) {
        for (auto& w : block) w = gen();
        auto n = std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

}  // namespace testsupport
