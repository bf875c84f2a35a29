// Reading a gzip file as one stream of decoded blocks: member after member,
// each checked against its trailer, counting the compressed bytes read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/events.hpp"
#include "core/inflate.hpp"

namespace core {

struct GzipReadOptions {
    Inflater inflater = default_inflater();
    // Large reads keep the inflater busy; progress is throttled anyway.
    std::size_t read_size = 256 * 1024;
    std::size_t block_size = 256 * 1024;
};

class GzipReader {
public:
    // Reads `fd` (not owned) of `total` bytes; each read is reported to
    // `progress` (may be null) as compressed bytes read so far.
    static Result<GzipReader> open(int fd, std::uint64_t total, ProgressThrottle* progress,
                                   const GzipReadOptions& options = {});

    // The next decoded bytes, valid until the next call; empty once the last
    // member has ended. A member ends only at its trailer. After it, another
    // member may follow; anything else after the last member is ignored, as
    // gzip itself does.
    Result<std::span<const unsigned char>> next_block();

    // Reads what is left, so every member's trailer is checked.
    Result<void> drain();

private:
    GzipReader(int fd, std::uint64_t total, ProgressThrottle* progress, const GzipReadOptions& options,
               std::unique_ptr<MemberInflater> inflater);
    Result<void> fill();
    Result<void> next_member();

    int fd_;
    std::uint64_t total_;
    std::uint64_t processed_ = 0;
    ProgressThrottle* progress_;
    std::unique_ptr<MemberInflater> inflater_;
    std::vector<unsigned char> in_;
    std::vector<unsigned char> out_;
    std::size_t in_pos_ = 0, in_end_ = 0;
    std::size_t magic_seen_ = 0;  // of the first member's two bytes
    bool input_ended_ = false;
    bool member_ended_ = false;
    bool output_was_full_ = false;
    bool ended_ = false;  // no further member follows
};

}  // namespace core
