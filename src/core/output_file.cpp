#include "output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace core {

Result<void> write_all(int fd, std::span<const char> data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail_errno(n < 0 ? errno : EIO);
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> OutputFile::open(const std::filesystem::path& path) {
    (void)close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return fail_errno();
    return {};
}

Result<void> OutputFile::close() {
    if (fd_ < 0) return {};
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return fail_errno();
    return {};
}

}  // namespace core
