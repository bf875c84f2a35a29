#include "core/sys/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/sys/platform.hpp"

namespace core {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

SysResult<void> UniqueFd::close() {
    if (fd_ < 0) return {};
    int rc = ::close(std::exchange(fd_, -1));
    // Linux and macOS both release the descriptor even when close reports EINTR.
    if (rc == 0 || errno == EINTR) return {};
    return std::unexpected(errno);
}

Result<void> write_all(int fd, std::span<const char> data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail_errno(n < 0 ? errno : EIO);
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

bool set_cloexec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

void advise_sequential(int fd) {
#if TRELVIK_LINUX_CALLS
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
    (void)fd;
#endif
}

}  // namespace core
