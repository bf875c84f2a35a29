#include "core/sys/beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "core/sys/platform.hpp"

#if TRELVIK_LINUX_CALLS
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace core {

std::pair<std::string_view, std::string_view> split_parent(std::string_view rel) {
    auto slash = rel.rfind('/');
    if (slash == std::string_view::npos) return {std::string_view{}, rel};
    return {rel.substr(0, slash), rel.substr(slash + 1)};
}

namespace {

#if TRELVIK_LINUX_CALLS && defined(O_PATH)
constexpr int dir_ref_flags = O_PATH | O_DIRECTORY;
#else
constexpr int dir_ref_flags = O_RDONLY | O_DIRECTORY;
#endif

#if TRELVIK_LINUX_CALLS && defined(SYS_openat2)
// ENOSYS when the kernel predates openat2 (5.6).
SysResult<UniqueFd> open_with_openat2(int root, const std::string& path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a concurrent rename made the kernel give up on ".." checks.
    for (int attempt = 0;; ++attempt) {
        long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        if (errno == EINTR || (errno == EAGAIN && attempt < 16)) continue;
        return std::unexpected(errno);
    }
}
#endif

// Links followed by hand on one path, as the kernel's own limit.
constexpr int max_link_hops = 40;

void push_components(std::vector<std::string>& pending, std::string_view path) {
    // `pending` is a stack: the next component is at the back.
    std::vector<std::string_view> comps;
    while (!path.empty()) {
        auto slash = path.find('/');
        comps.push_back(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    for (auto it = comps.rbegin(); it != comps.rend(); ++it) {
        if (!it->empty() && *it != ".") pending.emplace_back(*it);
    }
}

// When `name` in `dir` is a symbolic link, its target; when it is something
// else, `not_a_link` (what opening it answered); errno otherwise.
SysResult<std::string> link_target(int dir, const std::string& name, int not_a_link) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    if (!S_ISLNK(st.st_mode)) return std::unexpected(not_a_link);
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(n) >= target.size()) return std::unexpected(ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(n));
    return target;
}

SysResult<UniqueFd> open_by_walk(int root, std::string_view rel, int flags, mode_t mode) {
    if (rel.starts_with('/')) return std::unexpected(EXDEV);
    // The directories walked through, so ".." can step back without leaving root.
    std::vector<UniqueFd> walked;
    auto current = [&] { return walked.empty() ? root : walked.back().get(); };
    std::vector<std::string> pending;
    push_components(pending, rel);
    if (pending.empty()) {
        int fd = ::openat(root, ".", (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC);
        if (fd < 0) return std::unexpected(errno);
        return UniqueFd(fd);
    }
    int hops = 0;
    while (!pending.empty()) {
        std::string name = std::move(pending.back());
        pending.pop_back();
        bool last = pending.empty();
        if (name == "..") {
            if (walked.empty()) return std::unexpected(EXDEV);
            walked.pop_back();
            if (last) {
                int fd = ::openat(current(), ".", (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC);
                if (fd < 0) return std::unexpected(errno);
                return UniqueFd(fd);
            }
            continue;
        }
        int fd = last ? ::openat(current(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                      : ::openat(current(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            if (last) return UniqueFd(fd);
            walked.emplace_back(fd);
            continue;
        }
        int err = errno;
        // A link answers ELOOP, or ENOTDIR where a directory was asked for.
        bool may_be_link = err == ELOOP || err == ENOTDIR;
        if (!may_be_link || (last && (flags & O_NOFOLLOW) != 0)) return std::unexpected(err);
        auto target = link_target(current(), name, err);
        if (!target) return std::unexpected(target.error());
        if (++hops > max_link_hops) return std::unexpected(ELOOP);
        if (target->empty()) return std::unexpected(ENOENT);
        if (target->starts_with('/')) return std::unexpected(EXDEV);
        std::size_t before = pending.size();
        push_components(pending, *target);
        // A link to "." or "dir/.." leaves nothing to open last: its directory is the answer.
        if (pending.size() == before && last) pending.emplace_back(".");
    }
    return std::unexpected(ENOENT);
}

}  // namespace

SysResult<UniqueFd> open_beneath(int root, std::string_view rel, int flags, mode_t mode, Resolver resolver) {
#if TRELVIK_LINUX_CALLS && defined(SYS_openat2)
    if (resolver == Resolver::beneath) {
        auto fd = open_with_openat2(root, rel.empty() ? std::string(".") : std::string(rel), flags, mode);
        if (fd || fd.error() != ENOSYS) return fd;
    }
#else
    (void)resolver;
#endif
    return open_by_walk(root, rel, flags, mode);
}

SysResult<UniqueFd> open_dir_beneath(int root, std::string_view rel, Resolver resolver) {
    if (resolver == Resolver::walk) return open_by_walk(root, rel, O_RDONLY | O_DIRECTORY, 0);
    return open_beneath(root, rel, dir_ref_flags, 0, resolver);
}

}  // namespace core
