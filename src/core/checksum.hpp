// SHA-1 of a stream, for checking a downloaded archive against its release record.
#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace core {

// True for exactly 40 hexadecimal digits (either case).
bool is_sha1_hex(std::string_view text);

class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    void update(std::span<const char> data);
    // Lower-case hex of everything fed so far; ends the computation.
    std::string hex_digest();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

}  // namespace core
