// The Deflate64 decoder on arbitrary bytes: the first byte picks a chunking,
// the rest is the stream. Decoded whole and in the picked pieces, the stream
// must give the same bytes and the same outcome.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "core/deflate64.hpp"

namespace {

// Output beyond this is not looked at: a few input bytes can ask for gigabytes.
constexpr std::size_t output_cap = 128 << 10;

struct Outcome {
    std::vector<std::byte> out;
    std::string error;  // empty: finished or stopped at the cap
    std::size_t consumed = 0;
    bool capped = false;
};

// Piece sizes from a small generator seeded by the picked byte.
struct Pieces {
    std::uint32_t state;
    std::size_t max_in, max_out;
    std::size_t next(std::size_t max) {
        state = state * 1103515245u + 12345u;
        return 1 + (state >> 8) % max;
    }
};

Outcome decode(std::span<const std::byte> stream, Pieces* pieces) {
    core::Deflate64Decoder decoder;
    Outcome o;
    std::vector<std::byte> buffer;
    while (o.out.size() < output_cap) {
        std::size_t left = stream.size() - o.consumed;
        std::size_t n = pieces ? std::min(pieces->next(pieces->max_in), left) : left;
        buffer.resize(pieces ? pieces->next(pieces->max_out) : 1 << 16);
        auto step = decoder.step(stream.subspan(o.consumed, n), buffer, n == left);
        if (!step) {
            o.error = step.error().message;
            if (o.error.empty()) std::abort();
            return o;
        }
        if (step->consumed > n || step->produced > buffer.size()) std::abort();
        if (!step->finished && step->produced < buffer.size() && step->consumed != n) std::abort();
        if (step->finished != decoder.finished()) std::abort();
        o.out.insert(o.out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(step->produced));
        o.consumed += step->consumed;
        if (step->finished) return o;
        if (step->consumed == 0 && step->produced == 0) std::abort();  // no progress with input and room
    }
    o.capped = true;
    return o;
}

bool prefix_of(const std::vector<std::byte>& a, const std::vector<std::byte>& b) {
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto stream = std::as_bytes(std::span(data + 1, size - 1));
    // Either tiny pieces on both sides or a mix of sizes up to a few KiB.
    Pieces pieces{data[0], data[0] & 1 ? 3u : 5000u, data[0] & 2 ? 7u : 70000u};
    Outcome whole = decode(stream, nullptr);
    Outcome split = decode(stream, &pieces);
    if (whole.capped || split.capped) {
        auto& shorter = whole.out.size() <= split.out.size() ? whole : split;
        auto& longer = &shorter == &whole ? split : whole;
        if (!prefix_of(shorter.out, longer.out)) std::abort();
        // A reading that finished gave the whole output: no other can give more.
        if (!shorter.capped && shorter.error.empty() && shorter.out.size() < longer.out.size()) std::abort();
        return 0;
    }
    if (whole.error != split.error) std::abort();
    if (whole.error.empty()) {
        if (whole.out != split.out || whole.consumed != split.consumed) std::abort();
    } else {
        // Output before a failure depends on how far the pieces let it run.
        if (!prefix_of(whole.out, split.out) && !prefix_of(split.out, whole.out)) std::abort();
    }
    return 0;
}
