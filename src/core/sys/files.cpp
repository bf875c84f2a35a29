#include "core/sys/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace core {

bool exists_following_links(const std::filesystem::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit) return std::nullopt;
    std::string text;
    text.resize(static_cast<std::size_t>(st.st_size) + 1);  // one more shows a file that grew
    std::size_t have = 0;
    while (have < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > limit) return std::nullopt;
    text.resize(have);
    return text;
}

Result<void> OutputFile::open(const std::filesystem::path& path) {
    (void)close();
    // Non-blocking: a named pipe in the store fails at once instead of waiting for a reader.
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
    if (!fd_) return fail_errno();
    return {};
}

Result<void> OutputFile::close() {
    if (int err = fd_.close(); err != 0) return fail_errno(err);
    return {};
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view data) {
    OutputFile file;
    if (auto r = file.open(path); !r) return r;
    if (auto r = file.write(data); !r) return r;
    return file.close();
}

}  // namespace core
