#include "launcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "config.hpp"
#include "sys/files.hpp"
#include "sys/process.hpp"

namespace core {

namespace {

// The stored tag, trimmed of Unicode white space; absent when unreadable or not UTF-8.
std::optional<std::string> read_stored_tag(const Path& p) {
    auto stored = read_small_file(p, launcher_etag_size_limit);
    if (!stored) return std::nullopt;
    const std::string& text = *stored;
    std::size_t i = 0;
    std::vector<std::pair<std::size_t, std::size_t>> cps;  // (start, length) of each code point
    std::vector<char32_t> values;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > text.size()) return std::nullopt;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            auto c = static_cast<unsigned char>(text[i + k]);
            if ((c >> 6) != 0x2) return std::nullopt;
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        cps.emplace_back(i, len);
        values.push_back(cp);
        i += len;
    }
    auto is_space = [](char32_t c) {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
               c == 0x3000;
    };
    std::size_t first = 0, last = values.size();
    while (first < last && is_space(values[first])) ++first;
    while (last > first && is_space(values[last - 1])) --last;
    if (first == last) return std::string();
    std::size_t begin = cps[first].first;
    std::size_t end = cps[last - 1].first + cps[last - 1].second;
    return text.substr(begin, end - begin);
}

std::unexpected<Error> http_failure(long status) {
    return fail("Failed to download launcher: HTTP " + http_status_text(status));
}

}  // namespace

Result<Path> fetch_launcher(const LauncherOptions& options, const StoreLock* held) {
    auto store = data_store_dir();
    if (!store) return std::unexpected(store.error());
    if (auto r = create_dirs(*store); !r) return std::unexpected(r.error());
    // Another holder is at most as long as a jar download can take, plus a margin.
    std::optional<StoreLock> own;
    if (!held) {
        const auto wait = options.http.response_timeout +
                          options.http.body_deadline.value_or(options.http.response_timeout) + std::chrono::seconds(10);
        auto lock = lock_store(*store, wait);
        if (!lock) return std::unexpected(lock.error());
        own = std::move(*lock);
    }
    const Path jar = *store / launcher_jar_name;
    const Path tag_file = *store / launcher_etag_name;
    const Path tmp = *store / launcher_tmp_name;

    std::optional<HttpHeader> condition;
    if (exists_following_links(jar))
        if (auto tag = read_stored_tag(tag_file)) condition = HttpHeader{"If-None-Match", *tag};

    // The body streams into the temporary file, opened only for a success status.
    OutputFile file;
    std::optional<Error> store_error;  // the new jar cannot be kept
    auto on_head = [&](const HttpHead& head) {
        if (head.status < 200 || head.status > 299) return false;
        if (auto r = file.open(tmp); !r) {
            store_error = r.error();
            return false;
        }
        return true;
    };
    auto on_body = [&](std::span<const char> data) -> Result<void> {
        auto r = file.write(data);
        if (!r) store_error = r.error();
        return r;
    };
    auto head = http_get(options.server_url + std::string(launcher_path), condition, options.http, on_head, on_body);
    auto closed = file.close();
    if (!store_error && head && !closed) store_error = closed.error();
    // What the server sent is fine; this store cannot take it.
    auto keep_cached = [&]() -> Result<Path> {
        if (!exists_following_links(jar)) return std::unexpected(*store_error);
        if (options.on_notice)
            options.on_notice("the new launcher could not be stored, so the one from before starts: " +
                              store_error->message);
        return jar;
    };
    if (store_error) return keep_cached();
    if (!head) return std::unexpected(head.error());

    const long status = head->status;
    if (status == 304) {
        if (exists_following_links(jar)) return jar;
        return http_failure(status);  // never report a jar that is not there
    }
    if (status >= 200 && status <= 299) {
        if (::rename(tmp.c_str(), jar.c_str()) != 0) {
            store_error = path_error("replace", jar);
            return keep_cached();
        }
        // Only after the rename, so the tag always describes the jar on disk.
        if (auto etag = head->header("ETag"); etag && is_safe_header_value(*etag))
            (void)write_whole_file(tag_file, *etag);
        return jar;
    }
    if (exists_following_links(jar)) return jar;
    return http_failure(status);
}

Result<void> start_launcher(const Path& runtime_dir, const LauncherOptions& options, const StoreLock* held) {
    const Path java = runtime_dir / "bin" / "java";
    auto jar = fetch_launcher(options, held);
    if (!jar) return std::unexpected(jar.error());
    const std::vector<std::string> args{java.string(), "-Dlauncher.noJavaCheck=true", "-jar", jar->string()};
    note(options.log, "starting the launcher: " + quoted_command_line(args));
    return start_detached(java, args);
}

}  // namespace core
