// Files a test takes from the source or build folder. Run as an ordinary user
// (tests/unprivileged), those folders may be out of reach; the runner then
// names a folder holding copies in TRELVIK_TEST_FILES, and only those are used.
#pragma once
#include <cstdlib>
#include <filesystem>

namespace testsupport {

inline std::filesystem::path test_file(const std::filesystem::path& in_tree) {
    if (const char* copies = std::getenv("TRELVIK_TEST_FILES"); copies && *copies)
        return std::filesystem::path(copies) / in_tree.filename();
    return in_tree;
}

}  // namespace testsupport
