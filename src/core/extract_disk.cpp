#include "core/extract_disk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace core::extract_detail {

Result<ArchiveFile> open_archive_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail_errno();
    ArchiveFile file{UniqueFd(fd), 0};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail_errno();
    file.size = static_cast<std::uint64_t>(st.st_size);
    advise_sequential(fd);
    return file;
}

SysResult<int> root_fd(Destination& dest) {
    if (!dest.root) {
        // The destination itself is the caller's choice, so a link there is followed.
        int fd = ::open(dest.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(errno);
        dest.root.reset(fd);
        defer_mode(dest, "", fd, std::nullopt);
    }
    return dest.root.get();
}

SysResult<int> dir_fd(Destination& dest, std::string_view rel, bool create) {
    auto root = root_fd(dest);
    if (!root || rel.empty()) return root;
    if (dest.cached && dest.cached_rel == rel) return dest.cached.get();
    auto fd = open_dir_beneath(*root, rel, dest.resolver);
    if (!fd && fd.error() == ENOENT && create) {
        // Parent first, through here, so that a read-only one left by an
        // earlier install is made writable before it gets a new folder.
        auto [parent_rel, leaf] = split_parent(rel);
        auto parent = dir_fd(dest, parent_rel, true);
        if (!parent) return parent;
        std::string name(leaf);
        if (::mkdirat(*parent, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
        fd = open_dir_beneath(*root, rel, dest.resolver);
    }
    if (!fd) return std::unexpected(fd.error());
    defer_mode(dest, rel, fd->get(), std::nullopt);
    remember_dir(dest, rel, std::move(*fd));
    return dest.cached.get();
}

void defer_mode(Destination& dest, std::string_view rel, int fd, std::optional<mode_t> mode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    std::string key(rel);
    auto known = dest.modes.find(key);
    if (mode) {
        dest.modes[key] = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), *mode};
    } else if (known == dest.modes.end() && (st.st_mode & S_IRWXU) != S_IRWXU) {
        dest.modes[key] = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                           static_cast<mode_t>(st.st_mode & 07777)};
    }
    if ((st.st_mode & S_IRWXU) == S_IRWXU) return;
    // `fd` may be a path-only handle, which fchmod refuses.
    UniqueFd dir(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Failing here shows later, as the entry that cannot be written.
    if (dir) (void)::fchmod(dir.get(), (st.st_mode & 07777) | S_IRWXU);
}

void forget_dirs_at(Destination& dest, std::string_view rel) {
    if (!dest.cached) return;
    std::string_view cached = dest.cached_rel;
    if (rel.empty() || cached == rel || (cached.starts_with(rel) && cached[rel.size()] == '/')) {
        dest.cached.reset();
        dest.cached_rel.clear();
    }
}

std::optional<ModeFailure> apply_dir_modes(Destination& dest) {
    std::vector<std::pair<std::string, PendingMode>> pending(dest.modes.begin(), dest.modes.end());
    auto depth = [](const std::string& rel) { return rel.empty() ? 0 : 1 + std::count(rel.begin(), rel.end(), '/'); };
    std::stable_sort(pending.begin(), pending.end(),
                     [&](const auto& a, const auto& b) { return depth(a.first) > depth(b.first); });
    dest.cached.reset();
    dest.cached_rel.clear();
    dest.modes.clear();
    std::optional<ModeFailure> failure;
    for (const auto& [rel, want] : pending) {
        UniqueFd opened;
        int fd = dest.root.get();
        if (!rel.empty()) {
            auto dir = open_beneath(dest.root.get(), rel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, dest.resolver);
            if (!dir) continue;
            opened = std::move(*dir);
            fd = opened.get();
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != want.device ||
            static_cast<std::uint64_t>(st.st_ino) != want.inode) {
            continue;
        }
        if (::fchmod(fd, want.mode) != 0 && !failure) failure = ModeFailure{rel, want.mode, errno};
    }
    return failure;
}

void remember_dir(Destination& dest, std::string_view rel, UniqueFd fd) {
    dest.cached_rel.assign(rel);
    dest.cached = std::move(fd);
}

std::string shown_place(const Destination& dest, std::string_view rel) {
    return rel.empty() ? dest.path.string() : (dest.path / rel).string();
}

std::string reader_message(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown archive read error";
}

std::string_view entry_name(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) name = archive_entry_pathname_utf8(entry);
    return name != nullptr ? name : "";
}

std::optional<CopyFailure> copy_entry_data(archive* a, int fd) {
    la_int64_t end = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int rc = archive_read_data_block(a, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) {
            // The reader ends a sparse entry at its full size; a trailing hole
            // has no data block of its own.
            if (offset > end && ::ftruncate(fd, offset) != 0) return CopyFailure{false, errno};
            return std::nullopt;
        }
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return CopyFailure{true, 0};
        const char* p = static_cast<const char*>(block);
        while (size > 0) {
            ssize_t n = ::pwrite(fd, p, size, offset);
            if (n < 0) {
                if (errno == EINTR) continue;
                return CopyFailure{false, errno};
            }
            p += n;
            size -= static_cast<std::size_t>(n);
            offset += n;
        }
        end = std::max(end, offset);
    }
}

}  // namespace core::extract_detail
