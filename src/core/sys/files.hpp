// Whole-file reads and writes of the data store's small files.
//
// Store files are opened without following a link in their last component
// (the store itself may sit behind one) and only as regular files, never in a
// blocking way: a named pipe or device there cannot hold a start.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/sys/fd.hpp"
#include "core/sys/path.hpp"

namespace core {

// Passed as the error number for a pipe, device or socket where a file belongs.
inline constexpr int not_a_regular_file = -1;

// "cannot <action> `<path>`: <the system's text>"; the reason stays after the last colon.
Error path_error(std::string_view action, const Path& path, int err = errno);

// True when `path` names something, following links as a program opening it would.
bool exists_following_links(const Path& path);

// Creates a directory with all missing ancestors (0777 before the umask); one
// already there, or a link to one, will do.
Result<void> create_dirs(const Path& path);

// The contents of a regular file of at most `limit` bytes. Fails when it is
// missing, unreadable, larger, a link, or not a regular file.
Result<std::string> read_small_file(const Path& path, std::size_t limit);

// A store file opened for reading; fails on a link or anything but a regular file.
Result<UniqueFd> open_store_file_for_reading(const Path& path);

// A store file opened for writing, created when missing (0666 before the
// umask), truncated when `truncate`. A link, pipe, device or socket in its
// place is removed and a new file made: the store's names are ours.
Result<UniqueFd> open_store_file_for_writing(const Path& path, bool truncate);

// Whether a written file is also flushed to the device, with its folder entry.
enum class Flush { no, yes };

// A file written by create-or-truncate, as a stream.
class OutputFile {
public:
    Result<void> open(const Path& path);
    Result<void> write(std::span<const char> data);
    // Closing reports what a delayed write error may only show here.
    Result<void> close(Flush flush = Flush::no);
    bool is_open() const { return static_cast<bool>(fd_); }

private:
    UniqueFd fd_;
    Path path_;
};

Result<void> write_whole_file(const Path& path, std::string_view data, Flush flush = Flush::no);

}  // namespace core
