// A streaming Deflate64 decoder: deflate with a 64 KiB window, length code 285
// meaning 3 plus 16 extra bits, and distance codes 30 and 31 in use. Input and
// output come in chunks of any size; the decoder holds the window and small
// state, never the whole stream. Checksums are the caller's business.
#pragma once
#include <cstddef>
#include <memory>
#include <span>

#include "core/error.hpp"

namespace core {

struct Deflate64Step {
    std::size_t consumed = 0;  // bytes of `in` used; after the final block, trailing bytes are left unused
    std::size_t produced = 0;  // bytes written to the start of `out`
    bool finished = false;     // the final block has ended
};

class Deflate64Decoder {
public:
    Deflate64Decoder();
    ~Deflate64Decoder();
    Deflate64Decoder(Deflate64Decoder&&) noexcept;
    Deflate64Decoder& operator=(Deflate64Decoder&&) noexcept;

    // Decodes from `in` into `out` until one runs out or the stream ends.
    // `produced < out.size()` without `finished` means all of `in` was used:
    // feed more. With `last_input`, `in` is the end of the compressed data, so
    // needing more is an error. Any error is final: later calls repeat it.
    Result<Deflate64Step> step(std::span<const std::byte> in, std::span<std::byte> out, bool last_input = false);

    bool finished() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace core
