// A small file system of its own for the disk-full cases: a tmpfs, which only
// Linux (as root) mounts; elsewhere those cases skip.
#pragma once
#include <filesystem>
#include <string>

namespace testsupport {

class SmallTmpfs {
public:
    // Mounts a tmpfs of `size` (as mount(8) writes it: "1m", "512k") at `at`.
    SmallTmpfs(std::filesystem::path at, const char* size);
    // Detaches it, even while something still holds a file open there.
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return why_not_.empty(); }
    // The system's reason when it is not mounted.
    const std::string& why_not() const { return why_not_; }

private:
    std::filesystem::path at_;
    std::string why_not_;
};

}  // namespace testsupport
