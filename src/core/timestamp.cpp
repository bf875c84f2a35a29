#include "timestamp.hpp"

#include <cstdio>

namespace core {

using namespace std::chrono;

UtcTime utc_now() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string format_rfc3339(UtcTime t) {
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss<nanoseconds> tod{t - day};
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(ymd.year()),
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                          static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                          static_cast<long long>(tod.seconds().count()));
    std::string out(buf, static_cast<std::size_t>(n));
    long long ns = tod.subseconds().count();
    if (ns != 0) {
        if (ns % 1'000'000 == 0)
            std::snprintf(buf, sizeof buf, ".%03lld", ns / 1'000'000);
        else if (ns % 1'000 == 0)
            std::snprintf(buf, sizeof buf, ".%06lld", ns / 1'000);
        else
            std::snprintf(buf, sizeof buf, ".%09lld", ns);
        out += buf;
    }
    out += 'Z';
    return out;
}

namespace {

struct Cursor {
    std::string_view s;
    std::size_t i = 0;

    bool digits(std::size_t n, int& out) {
        if (i + n > s.size()) return false;
        int v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            char c = s[i + k];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        out = v;
        i += n;
        return true;
    }
    bool literal(char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool at_end() const { return i == s.size(); }
};

}  // namespace

Result<UtcTime> parse_rfc3339(std::string_view text) {
    auto bad = [&] { return fail("invalid RFC 3339 date-time: " + std::string(text)); };
    Cursor c{text};
    int y, mo, d, h, mi, sec;
    if (!c.digits(4, y) || !c.literal('-') || !c.digits(2, mo) || !c.literal('-') || !c.digits(2, d)) return bad();
    if (!(c.literal('T') || c.literal('t') || c.literal(' '))) return bad();
    if (!c.digits(2, h) || !c.literal(':') || !c.digits(2, mi) || !c.literal(':') || !c.digits(2, sec)) return bad();
    long long frac_ns = 0;
    if (c.literal('.')) {
        std::size_t start = c.i;
        long long scale = 100'000'000;
        while (c.i < text.size() && text[c.i] >= '0' && text[c.i] <= '9') {
            frac_ns += (text[c.i] - '0') * scale;  // digits past nanoseconds are dropped
            scale /= 10;
            ++c.i;
        }
        if (c.i == start) return bad();
    }
    while (c.i < text.size() && (text[c.i] == ' ' || text[c.i] == '\t')) ++c.i;
    int offset_minutes = 0;
    std::string_view rest = text.substr(c.i);
    if (rest == "Z" || rest == "z" || rest == "UTC") {
        c.i = text.size();
    } else if (c.literal('+') || c.literal('-')) {
        int sign = text[c.i - 1] == '-' ? -1 : 1;
        int oh, om;
        if (!c.digits(2, oh) || !c.literal(':') || !c.digits(2, om) || oh > 23 || om > 59) return bad();
        offset_minutes = sign * (oh * 60 + om);
    } else {
        return bad();
    }
    if (!c.at_end()) return bad();

    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return bad();
    // Stays within the range of 64-bit nanoseconds (about 1678 to 2261).
    if (y < 1678 || y > 2261) return bad();
    auto local = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + nanoseconds{frac_ns};
    return time_point_cast<nanoseconds>(local - minutes{offset_minutes});
}

}  // namespace core
