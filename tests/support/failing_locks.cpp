/*
 * Builds a small seccomp program that answers chosen lock calls with an errno and allows other
 * calls, then installs it on the calling thread. A filter cannot be removed once installed, so the
 * scoped variant spends a thread on it and joins that thread.
 */
#include "failing_locks.hpp"

#include <thread>

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>
#define TRELVIK_HAVE_SECCOMP 1
#endif

namespace testsupport {

#ifdef TRELVIK_HAVE_SECCOMP

namespace {

// The errno travels in the low 16 bits of the action: 1 gives 0x00050001.
constexpr unsigned ret_errno(int err) { return SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA); }

}  // namespace

bool make_locks_fail(const FailingLocks& failing) {
#if defined(__x86_64__)
    constexpr unsigned arch = AUDIT_ARCH_X86_64;
#else
    constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#endif
    const sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    // Jump counts are instructions to skip, for a match and a mismatch. A matching architecture
    // skips the first `allow`; any other is let through, as its call numbers would differ.
    std::vector<sock_filter> f = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        allow,
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    if (failing.flock_errno != 0) {
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, ret_errno(failing.flock_errno)));
    }
    if (failing.setlk_errno != 0) {
        // fcntl with F_SETLK as its command (the low half of the second argument).
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fcntl, 0, 3));
        // This load replaces the call number, so tests of that number must come earlier.
        f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + sizeof(std::uint64_t)));
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETLK, 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, ret_errno(failing.setlk_errno)));
    }
    f.push_back(allow);
    sock_fprog program{static_cast<unsigned short>(f.size()), f.data()};
    // Lets an unprivileged process install a filter; it cannot be undone.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

#else

// Nowhere else can the kernel be told to fail these calls: the tests skip.
bool make_locks_fail(const FailingLocks&) { return false; }

#endif

bool run_with_failing_locks(const FailingLocks& failing, const std::function<void()>& body) {
    bool filtered = false;
    // `body` must not let an exception out, as that would end the process.
    std::thread([&] {
        filtered = make_locks_fail(failing);
        if (filtered) body();
    }).join();
    return filtered;
}

}  // namespace testsupport
