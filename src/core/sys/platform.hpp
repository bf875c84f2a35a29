// Which system calls the core may use beyond POSIX. Everything Linux-only is
// switched by TRELVIK_LINUX_CALLS, so the portable build (TRELVIK_PORTABLE_POSIX)
// runs here the code paths a Mac takes.
#pragma once

#if defined(__linux__) && !defined(TRELVIK_PORTABLE_POSIX)
#define TRELVIK_LINUX_CALLS 1
#else
#define TRELVIK_LINUX_CALLS 0
#endif
