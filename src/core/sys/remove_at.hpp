// Removing whatever stands at a name in a directory, a folder with all it holds.
#pragma once
#include <string>

#include "core/sys/fd.hpp"

namespace core {

// `leaf` in the directory `parent`, gone (already missing is fine), never
// following a link: a link is removed, not what it points to. Read-only
// folders of the owner's are opened up on the way.
SysResult<void> remove_at(int parent, const std::string& leaf);

}  // namespace core
