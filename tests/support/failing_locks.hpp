// File systems without flock or POSIX record locks (NFS without its lock
// daemon, some FUSE ones), as far as the calls are concerned: the kernel
// itself answers the real call with the errno such a file system gives.
#pragma once
#include <functional>

namespace testsupport {

struct FailingLocks {
    int flock_errno = 0;  // 0: flock works
    int setlk_errno = 0;  // fcntl(F_SETLK); 0: works
};

// Runs `body` on a thread of its own, and threads it starts, under a seccomp
// filter that makes those calls fail. False when this system allows no
// filter (then `body` has not run).
bool run_with_failing_locks(const FailingLocks& failing, const std::function<void()>& body);

// The same filter for the calling thread for good (a forked child's).
bool make_locks_fail(const FailingLocks& failing);

}  // namespace testsupport
