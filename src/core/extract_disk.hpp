// What the tar and zip unpackers share: the destination they write beneath,
// the reader handle and copying an entry's data to disk.
#pragma once
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <filesystem>
#include <map>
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

// A directory's mode, set once everything inside it is written; the
// directory is known by its identity, so nothing else gets it.
struct PendingMode {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    mode_t mode = 0;
};

// The destination of one extraction, opened once it exists. The directory of
// the latest entry stays open: archives list a folder's files together.
struct Destination {
    std::filesystem::path path;
    Resolver resolver = Resolver::beneath;
    UniqueFd root;
    std::string cached_rel;
    UniqueFd cached;
    std::map<std::string, PendingMode> modes;  // by place
};

// The destination's descriptor, opened on first use.
SysResult<int> root_fd(Destination& dest);

// The directory `rel` beneath the destination ("" is the destination), made
// with its missing ancestors when `create`, and owner-writable until the end.
SysResult<int> dir_fd(Destination& dest, std::string_view rel, bool create);

// Keeps `fd`, the directory `rel` an entry has just made, for the entries
// that follow it.
void remember_dir(Destination& dest, std::string_view rel, UniqueFd fd);

// Makes the directory `fd` at `rel` owner-writable and searchable now, so
// entries can be written inside it even when it is (or will be) read-only.
// Its mode at the end is `mode`; without one, whatever it had before.
void defer_mode(Destination& dest, std::string_view rel, int fd, std::optional<mode_t> mode);

// What stood at `rel` is being replaced: cached handles at or below it may
// now lead elsewhere.
void forget_dirs_at(Destination& dest, std::string_view rel);

struct ModeFailure {
    std::string rel;
    mode_t mode = 0;
    int err = 0;
};

// Sets the deferred directory modes, deepest first so that no directory is
// closed before its subdirectories are done. A directory no longer there is
// skipped.
std::optional<ModeFailure> apply_dir_modes(Destination& dest);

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
