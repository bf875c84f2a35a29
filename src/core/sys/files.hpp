// Whole-file reads and writes of the data store's small files.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/sys/fd.hpp"

namespace core {

// True when `path` names something, following links as a program opening it would.
bool exists_following_links(const std::filesystem::path& path);

// The contents of a regular file of at most `limit` bytes. Absent when it is
// missing, unreadable, larger, or not a regular file: a FIFO or device is
// never opened in a blocking way, so nothing there can hang a start.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit);

// A file written by create-or-truncate (0666 before the umask), as a stream.
class OutputFile {
public:
    Result<void> open(const std::filesystem::path& path);
    Result<void> write(std::span<const char> data) { return write_all(fd_.get(), data); }
    // Closing reports what a delayed write error may only show here.
    Result<void> close();
    bool is_open() const { return static_cast<bool>(fd_); }

private:
    UniqueFd fd_;
};

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view data);

}  // namespace core
