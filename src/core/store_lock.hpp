// The data store's lock: whoever writes the store holds it, so two starts
// never write the same files at once. An advisory lock on a file in the store,
// released by the kernel when its holder ends, however it ends.
#pragma once
#include <chrono>
#include <filesystem>
#include <string_view>

#include "error.hpp"
#include "sys/fd.hpp"

namespace core {

inline constexpr std::string_view store_lock_name = ".lock";

class StoreLock {
public:
    StoreLock(StoreLock&&) noexcept = default;
    StoreLock& operator=(StoreLock&&) noexcept = default;

    // True when another holder had it first: what is on disk may have changed
    // since the caller looked.
    bool waited() const { return waited_; }

private:
    friend Result<StoreLock> lock_store(const std::filesystem::path&, std::chrono::milliseconds,
                                        std::chrono::milliseconds);
    StoreLock(UniqueFd fd, bool waited) : fd_(std::move(fd)), waited_(waited) {}
    UniqueFd fd_;  // the lock lives as long as this open file
    bool waited_ = false;
};

// Takes the lock of the data store `store` (which must exist), waiting up to
// `wait` for another holder and looking again every `poll`. The lock file is
// not passed on to child processes.
Result<StoreLock> lock_store(const std::filesystem::path& store, std::chrono::milliseconds wait,
                             std::chrono::milliseconds poll = std::chrono::milliseconds(50));

}  // namespace core
