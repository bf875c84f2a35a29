#include "small_tmpfs.hpp"

#if defined(__linux__)
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#endif

namespace testsupport {

SmallTmpfs::SmallTmpfs(std::filesystem::path at, const char* size) : at_(std::move(at)) {
#if defined(__linux__)
    const std::string options = std::string("size=") + size;
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) != 0) why_not_ = std::strerror(errno);
#else
    (void)size;
    why_not_ = "tmpfs is Linux's";
#endif
}

SmallTmpfs::~SmallTmpfs() {
#if defined(__linux__)
    if (mounted()) ::umount2(at_.c_str(), MNT_DETACH);
#endif
}

}  // namespace testsupport
