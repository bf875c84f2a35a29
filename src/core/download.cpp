#include "download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "ascii.hpp"
#include "checksum.hpp"
#include "contract.hpp"
#include "sys/files.hpp"

namespace core {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t part_record_limit = 64 * 1024;

// What the partial archive beside it was started for; byte-compared, so any
// change of address, size or checksum means a fresh start.
std::string part_record_text(const std::string& url, std::uint64_t total, const std::optional<std::string>& sha1) {
    nlohmann::json record = {{"url", url}, {"size", total}, {"sha1", sha1 ? nlohmann::json(*sha1) : nullptr}};
    return record.dump() + "\n";
}

// Bytes of an interrupted download of the same record that the next request
// may continue after; 0 when the download starts from the beginning.
std::uint64_t resumable_length(const fs::path& target, const fs::path& record, const std::string& record_text,
                               std::uint64_t total) {
    struct stat st{};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length >= total) return 0;
    auto stored = read_small_file(record, part_record_limit);
    return stored && *stored == record_text ? length : 0;
}

// The first byte of a 206 body, from "Content-Range: bytes <first>-<last>/<size>".
std::optional<std::uint64_t> content_range_start(const HttpHead& head) {
    auto value = head.header("Content-Range");
    if (!value) return std::nullopt;
    std::string_view v = *value;
    if (v.size() < 6 || !equals_ignoring_case(v.substr(0, 6), "bytes ")) return std::nullopt;
    v.remove_prefix(6);
    std::uint64_t first = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), first);
    if (ec != std::errc() || end == v.data() + v.size() || *end != '-') return std::nullopt;
    return first;
}

// Feeds the first `length` bytes of `path` to `hash`.
Result<void> hash_prefix(const fs::path& path, std::uint64_t length, Sha1& hash) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail_errno();
    std::vector<char> buffer(256 * 1024);
    while (length > 0) {
        ssize_t n = ::read(fd.get(), buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size())));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail_errno();
        if (n == 0) break;  // shorter than it was: the checksum tells
        hash.update(std::span<const char>(buffer.data(), static_cast<std::size_t>(n)));
        length -= static_cast<std::uint64_t>(n);
    }
    return {};
}

// The archive file as the body is written: from its start (create or
// truncate), or after the `kept` bytes a resumed download continues.
Result<UniqueFd> open_archive(const fs::path& target, std::uint64_t kept) {
    UniqueFd fd(kept == 0 ? ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                          : ::open(target.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) return fail_errno();
    if (kept > 0) {
        const auto at = static_cast<off_t>(kept);
        if (::ftruncate(fd.get(), at) != 0 || ::lseek(fd.get(), at, SEEK_SET) != at) return fail_errno();
    }
    return fd;
}

struct Attempt {
    Result<void> result;
    // The body continued bytes kept from an earlier run.
    bool continued = false;
    bool checksum_mismatch = false;
    // The server would not continue (416, or a range other than the one asked
    // for): a fresh start may still succeed.
    bool start_over = false;
};

struct Download {
    const std::string& url;
    const fs::path& target;
    std::uint64_t total;
    const HttpOptions& options;
    const std::optional<std::string>& expected_sha1;
    fs::path record;
    std::string record_text;
    ProgressThrottle& progress;

    // One request: the rest after `resume_from` bytes when that is not 0,
    // otherwise the whole archive.
    Attempt run(std::uint64_t resume_from) {
        std::optional<Sha1> hash;
        if (expected_sha1) hash.emplace();
        std::uint64_t downloaded = 0;
        UniqueFd file;
        Attempt attempt{};
        std::optional<long> refused;
        std::optional<Error> open_error;

        auto on_head = [&](const HttpHead& head) {
            if (resume_from > 0 && head.status == 416) {
                attempt.start_over = true;
                return false;
            }
            if (head.status >= 400 && head.status <= 599) {
                refused = head.status;
                return false;
            }
            std::uint64_t kept = 0;
            if (resume_from > 0 && head.status == 206) {
                if (content_range_start(head) != resume_from) {
                    attempt.start_over = true;
                    return false;
                }
                kept = resume_from;
            }
            if (kept > 0 && hash) {
                if (auto r = hash_prefix(target, kept, *hash); !r) {
                    open_error = r.error();
                    return false;
                }
            }
            auto opened = open_archive(target, kept);
            if (!opened) {
                open_error = opened.error();
                return false;
            }
            file = std::move(*opened);
            // Written before the first byte, so a cut leaves a file the next
            // run knows how to continue. Best effort: without it the next run
            // simply starts again.
            if (kept == 0) (void)write_whole_file(record, record_text);
            attempt.continued = kept > 0;
            downloaded = kept;
            if (kept > 0) progress.report(downloaded, total);
            return true;
        };
        auto on_body = [&](std::span<const char> data) -> Result<void> {
            if (auto r = write_all(file.get(), data); !r) return r;
            if (hash) hash->update(data);
            downloaded += data.size();
            progress.report(downloaded, total);
            return {};
        };

        std::optional<HttpHeader> range;
        if (resume_from > 0) range = HttpHeader{"Range", "bytes=" + std::to_string(resume_from) + "-"};
        auto head = http_get(url, range, options, on_head, on_body);
        const int close_error = file ? file.close() : 0;
        if (!head) return fail_with(attempt, head.error());
        if (attempt.start_over) return attempt;
        if (refused) return fail_with(attempt, http_status_error(*refused));
        if (open_error) return fail_with(attempt, *open_error);
        if (close_error != 0) return fail_with(attempt, Error{os_message(close_error)});
        progress.finish();
        // The body is complete: nothing is left to continue.
        (void)::unlink(record.c_str());

        if (hash) {
            std::string got = hash->hex_digest();
            if (!equals_ignoring_case(got, *expected_sha1)) {
                attempt.checksum_mismatch = true;
                return fail_with(attempt, Error{"Checksum mismatch for " + target.filename().string() +
                                                ": expected " + *expected_sha1 + ", got " + got});
            }
        }
        return attempt;
    }

    static Attempt fail_with(Attempt attempt, Error error) {
        attempt.result = std::unexpected(std::move(error));
        return attempt;
    }
};

}  // namespace

Result<std::string> archive_file_name(std::string_view filename) {
    std::string_view name = filename.substr(filename.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos)
        return fail("Invalid archive file name: " + std::string(filename.substr(0, filename.find('\0'))));
    return std::string(name);
}

fs::path part_record_path(const fs::path& target) {
    fs::path record = target;
    record += ".part-record";
    return record;
}

Result<void> download_archive(EventSinkPtr events, const std::string& url, const fs::path& target,
                              std::uint64_t total, const HttpOptions& http,
                              const std::optional<std::string>& expected_sha1) {
    // Only waits are bounded: a slow but moving download of any size may finish.
    HttpOptions options = http;
    options.body_deadline.reset();

    ProgressThrottle progress(std::move(events), contract::download_progress, &contract::download_progress_payload);
    Download download{url,
                      target,
                      total,
                      options,
                      expected_sha1,
                      part_record_path(target),
                      part_record_text(url, total, expected_sha1),
                      progress};

    Attempt first = download.run(resumable_length(target, download.record, download.record_text, total));
    // Bytes kept from an earlier run that fail the checksum, or a server that
    // will not continue them, cost one fresh download, not the installation.
    const bool kept_bytes_were_wrong = first.continued && first.checksum_mismatch;
    if (!first.start_over && !kept_bytes_were_wrong) return first.result;
    if (kept_bytes_were_wrong) (void)::unlink(target.c_str());
    return download.run(0).result;
}

}  // namespace core
