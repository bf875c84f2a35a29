// Opening paths strictly beneath a directory: what an archive names can never
// reach outside it, whether through "..", absolute names or symbolic links.
#pragma once
#include <sys/types.h>

#include <string_view>
#include <utility>

#include "core/sys/fd.hpp"

namespace core {

enum class Resolver {
    // openat2(RESOLVE_BENEATH) where the kernel has it, else `walk`.
    beneath,
    // One component at a time with O_NOFOLLOW, following links by hand while
    // they stay inside: what systems without openat2 get, with the same
    // answers (absolute link targets and climbs above the root give EXDEV).
    walk,
};

// Opens `rel` ("a/b/c", no leading slash; empty means `root` itself) relative
// to the directory `root`, failing rather than leaving it. Links that stay
// inside are followed, the last component's too unless `flags` has O_NOFOLLOW.
SysResult<UniqueFd> open_beneath(int root, std::string_view rel, int flags, mode_t mode = 0,
                                 Resolver resolver = Resolver::beneath);

// Opens the directory `rel` beneath `root` for use as the dirfd of *at() calls.
SysResult<UniqueFd> open_dir_beneath(int root, std::string_view rel, Resolver resolver = Resolver::beneath);

// Splits "a/b/c" into {"a/b", "c"} and "c" into {"", "c"}.
std::pair<std::string_view, std::string_view> split_parent(std::string_view rel);

}  // namespace core
