// What the tar and zip unpackers share: the destination they write beneath,
// the reader handle and copying an entry's data to disk.
#pragma once
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/beneath.hpp"
#include "core/error.hpp"

namespace core::extract_detail {

struct ArchiveFile {
    UniqueFd fd;
    std::uint64_t size = 0;  // at opening
};

Result<ArchiveFile> open_archive_file(const std::filesystem::path& path);

// The destination of one extraction, opened once it exists. The directory of
// the latest entry stays open: archives list a folder's files together.
struct Destination {
    std::filesystem::path path;
    Resolver resolver = Resolver::beneath;
    UniqueFd root;
    std::string cached_rel;
    UniqueFd cached;
};

// The destination's descriptor, opened on first use.
SysResult<int> root_fd(Destination& dest);

// The directory `rel` beneath the destination ("" is the destination), made
// with its missing ancestors when `create`.
SysResult<int> dir_fd(Destination& dest, std::string_view rel, bool create);

// Keeps `fd`, the directory `rel` an entry has just made, for the entries
// that follow it.
void remember_dir(Destination& dest, std::string_view rel, UniqueFd fd);

// The place `rel` as messages show it.
std::string shown_place(const Destination& dest, std::string_view rel);

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// The reader's own text for its latest failure.
std::string reader_message(archive* a);

// The entry's stored name, or "" when the reader has none to give.
std::string_view entry_name(archive_entry* entry);

struct CopyFailure {
    bool in_reader = false;  // else in writing, with `err`
    int err = 0;
};

// Copies the current entry's data into `fd` at the offsets the reader gives,
// so the holes of a sparse entry stay holes.
std::optional<CopyFailure> copy_entry_data(archive* a, int fd);

}  // namespace core::extract_detail
