#include "download.hpp"

#include "sys/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "checksum.hpp"
#include "contract.hpp"

namespace core {

namespace fs = std::filesystem;

namespace {

bool same_hex(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

Result<std::string> archive_file_name(std::string_view filename) {
    std::string_view name = filename.substr(filename.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos)
        return fail("Invalid archive file name: " + std::string(filename.substr(0, filename.find('\0'))));
    return std::string(name);
}

Result<void> download_archive(EventSinkPtr events, const std::string& url, const fs::path& target,
                              std::uint64_t total, const HttpOptions& http,
                              const std::optional<std::string>& expected_sha1) {
    // Only waits are bounded: a slow but moving download of any size may finish.
    HttpOptions options = http;
    options.body_deadline.reset();

    ProgressThrottle progress(std::move(events), contract::download_progress, &contract::download_progress_payload);
    std::optional<Sha1> hash;
    if (expected_sha1) hash.emplace();
    std::uint64_t downloaded = 0;
    OutputFile file;
    std::optional<long> refused;
    std::optional<Error> open_error;

    auto on_head = [&](const HttpHead& head) {
        if (head.status >= 400 && head.status <= 599) {
            refused = head.status;
            return false;
        }
        if (auto r = file.open(target); !r) {
            open_error = r.error();
            return false;
        }
        return true;
    };
    auto on_body = [&](std::span<const char> data) -> Result<void> {
        if (auto r = file.write(data); !r) return r;
        if (hash) hash->update(data);
        downloaded += data.size();
        progress.report(downloaded, total);
        return {};
    };

    auto head = http_get(url, std::nullopt, options, on_head, on_body);
    auto closed = file.close();
    if (!head) return std::unexpected(head.error());
    if (refused) return fail("HTTP status " + std::to_string(*refused) + " " + std::string(reason_phrase(*refused)));
    if (open_error) return std::unexpected(*open_error);
    if (!closed) return closed;
    progress.finish();

    if (hash) {
        std::string got = hash->hex_digest();
        if (!same_hex(got, *expected_sha1))
            return fail("Checksum mismatch for " + target.filename().string() + ": expected " + *expected_sha1 +
                        ", got " + got);
    }
    return {};
}

}  // namespace core
