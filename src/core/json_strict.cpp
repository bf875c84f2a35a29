#include "json_strict.hpp"

#include <cmath>
#include <cstdlib>

namespace core {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the JSON number at the start of `s`, or 0 when none starts there.
std::size_t json_number_length(std::string_view s) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        return i > start;
    };
    if (i < s.size() && s[i] == '-') ++i;
    if (i < s.size() && s[i] == '0')
        ++i;
    else if (!digits())
        return 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits()) return 0;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return 0;
    }
    return i;
}

bool overflows_double(std::string_view number) {
    const std::string copy(number);  // strtod needs the terminating NUL
    return std::isinf(std::strtod(copy.c_str(), nullptr));
}

}  // namespace

Result<std::optional<std::string>> screen_json_text(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return fail("a byte-order mark before the JSON value");
    if (text.find('\0') != std::string_view::npos) return fail("a NUL byte in the JSON text");
    std::optional<std::string> tamed;
    std::size_t copied = 0;  // of `text`, into `tamed`
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            ++i;
        } else if (c == '-' || is_digit(c)) {
            const std::size_t n = json_number_length(text.substr(i));
            if (n == 0) {  // the reader refuses the text here anyway
                ++i;
                continue;
            }
            if (overflows_double(text.substr(i, n))) {
                if (!tamed) tamed.emplace();
                tamed->append(text.substr(copied, i - copied)).append("0.0");
                copied = i + n;
            }
            i += n;
        } else {
            ++i;
        }
    }
    if (tamed) tamed->append(text.substr(copied));
    return {tamed};
}

}  // namespace core
