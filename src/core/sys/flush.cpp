#include "core/sys/flush.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/sys/files.hpp"
#include "core/sys/platform.hpp"

namespace core {

namespace fs = std::filesystem;

SysResult<void> flush_file(int fd) {
#ifdef F_FULLFSYNC
    // fsync alone leaves the data in the drive's cache on macOS; some file
    // systems refuse F_FULLFSYNC, and fsync is the best they offer.
    if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
#endif
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        // A file system that cannot flush (some FUSE ones) has nothing more to give.
        if (errno == EINVAL || errno == ENOTSUP) return {};
        return std::unexpected(errno);
    }
    return {};
}

namespace {

Result<void> flush_directory(const fs::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(path_error("flush", dir));
    if (auto r = flush_file(fd.get()); !r) return std::unexpected(path_error("flush", dir, r.error()));
    return {};
}

}  // namespace

Result<void> flush_folder_of(const fs::path& path) {
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    return flush_directory(parent);
}

Result<void> flush_tree(const fs::path& dir) {
#if TRELVIK_LINUX_CALLS
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(path_error("flush", dir));
    if (::syncfs(fd.get()) != 0) return std::unexpected(path_error("flush", dir));
    return {};
#else
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto type = it->symlink_status(ec).type();
        if (ec) break;
        if (type == fs::file_type::directory) {
            if (auto r = flush_directory(it->path()); !r) return r;
        } else if (type == fs::file_type::regular) {
            UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            // A file the archive made unreadable cannot be flushed by us; nor can it be read by java.
            if (!fd && errno == EACCES) continue;
            if (!fd) return std::unexpected(path_error("flush", it->path()));
            if (auto r = flush_file(fd.get()); !r) return std::unexpected(path_error("flush", it->path(), r.error()));
        }
    }
    if (ec) return std::unexpected(Error{"cannot flush `" + dir.string() + "`: " + ec.message()});
    return flush_directory(dir);
#endif
}

}  // namespace core
