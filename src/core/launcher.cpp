#include "launcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "config.hpp"
#include "sys/files.hpp"
#include "sys/process.hpp"
#include "utf8_trim.hpp"

namespace core {

namespace {

// The stored tag, trimmed of Unicode white space.
Result<std::string> read_stored_tag(const Path& p) {
    auto stored = read_small_file(p, launcher_etag_size_limit);
    if (!stored) return stored;
    return trim_unicode_space(*stored);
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

    // The body streams into the temporary file, opened only for a success
    // status. A failure to store it is told apart from the server's: the jar
    // from before may still start.
    OutputFile file;
    bool storing_failed = false;
    auto storing = [&](Result<void> r) {
        if (!r) storing_failed = true;
        return r;
    };
    auto on_head = [&](const HttpHead& head) -> Result<bool> {
        if (head.status < 200 || head.status > 299) return false;
        if (auto r = storing(file.open(tmp)); !r) return std::unexpected(r.error());
        return true;
    };
    auto on_body = [&](std::span<const char> data) { return storing(file.write(data)); };
    auto head = http_get(options.server_url + std::string(launcher_path), condition, options.http, on_head, on_body);
    if (auto closed = file.close(); head && !closed) {
        storing_failed = true;
        head = std::unexpected(closed.error());
    }
    // What the server sent is fine; this store cannot take it.
    auto keep_cached = [&](const Error& why) -> Result<Path> {
        if (!exists_following_links(jar)) return std::unexpected(why);
        if (options.on_notice)
            options.on_notice("the new launcher could not be stored, so the one from before starts: " + why.message);
        return jar;
    };
    if (!head) return storing_failed ? keep_cached(head.error()) : std::unexpected(head.error());

    const long status = head->status;
    if (status == 304) {
        if (exists_following_links(jar)) return jar;
        return http_failure(status);  // never report a jar that is not there
    }
    if (status >= 200 && status <= 299) {
        if (::rename(tmp.c_str(), jar.c_str()) != 0) return keep_cached(path_error("replace", jar));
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
