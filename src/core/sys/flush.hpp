// Getting written data onto the device before something vouches for it.
#pragma once

#include "core/error.hpp"
#include "core/sys/fd.hpp"
#include "core/sys/path.hpp"

namespace core {

// Flushes one open file to the device (on macOS past the drive's own cache).
SysResult<void> flush_file(int fd);

// Flushes the folder holding `path`, so a new entry in it survives a power loss.
Result<void> flush_folder_of(const Path& path);

// Flushes everything written beneath `dir`: one syncfs of its file system on
// Linux, every file and folder in turn elsewhere.
Result<void> flush_tree(const Path& dir);

}  // namespace core
