// The window icon: 32 x 32 pixels of 8-bit RGBA, made by icons/make-icons.sh.
#pragma once
#include <span>
#include <string_view>

namespace app {

inline constexpr int window_icon_width = 32;
inline constexpr int window_icon_height = 32;
extern const std::string_view window_icon_bytes;

inline std::span<const unsigned char> window_icon_rgba() {
    return {reinterpret_cast<const unsigned char*>(window_icon_bytes.data()), window_icon_bytes.size()};
}

}  // namespace app
