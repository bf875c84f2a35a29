#include "core/beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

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

SysResult<UniqueFd> open_by_walk(int root, std::string_view rel, int flags, mode_t mode) {
    int cur = root;
    UniqueFd held;
    std::string name;
    while (true) {
        auto slash = rel.find('/');
        std::string_view comp = rel.substr(0, slash);
        bool last = slash == std::string_view::npos;
        rel = last ? std::string_view{} : rel.substr(slash + 1);
        if (comp == "..") return std::unexpected(EXDEV);
        if (!last && (comp.empty() || comp == ".")) continue;
        name.assign(comp.empty() ? std::string_view(".") : comp);
        if (last) {
            int fd = ::openat(cur, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0) return std::unexpected(errno);
            return UniqueFd(fd);
        }
        // O_PATH would hand back the link itself; a plain open refuses it.
        int fd = ::openat(cur, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::unexpected(errno);
        held.reset(fd);
        cur = fd;
    }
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

SysResult<UniqueFd> make_dirs_beneath(int root, std::string_view rel, Resolver resolver) {
    auto fd = open_dir_beneath(root, rel, resolver);
    if (fd || fd.error() != ENOENT || rel.empty()) return fd;
    auto [parent_rel, leaf] = split_parent(rel);
    auto parent = make_dirs_beneath(root, parent_rel, resolver);
    if (!parent) return parent;
    std::string name(leaf);
    if (::mkdirat(parent->get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
    return open_dir_beneath(root, rel, resolver);
}

}  // namespace core
