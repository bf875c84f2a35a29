#include "store_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

namespace core {

Result<StoreLock> lock_store(const std::filesystem::path& store, std::chrono::milliseconds wait,
                             std::chrono::milliseconds poll) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Close-on-exec: a launcher started while the lock is held must not keep it.
    UniqueFd fd(::open((store / store_lock_name).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                       0666));
    if (!fd) return fail_errno();
    bool waited = false;
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return StoreLock(std::move(fd), waited);
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return fail_errno();
        waited = true;
        if (std::chrono::steady_clock::now() >= deadline)
            return fail("another start is still using the data store (waited " +
                        std::to_string(std::chrono::ceil<std::chrono::seconds>(wait).count()) + " s for its lock)");
        std::this_thread::sleep_for(poll);
    }
}

}  // namespace core
