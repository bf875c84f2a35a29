// A file written by create-or-truncate (0666 before the umask), as a stream.
#pragma once
#include <filesystem>
#include <span>

#include "error.hpp"

namespace core {

// Writes everything, continuing partial writes and repeating interrupted ones.
Result<void> write_all(int fd, std::span<const char> data);

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { (void)close(); }

    Result<void> open(const std::filesystem::path& path);
    Result<void> write(std::span<const char> data) { return write_all(fd_, data); }
    // Closing reports what a delayed write error may only show here.
    Result<void> close();
    bool is_open() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace core
