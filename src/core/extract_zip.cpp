#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "core/contract.hpp"
#include "core/extract.hpp"
#include "core/extract_disk.hpp"

namespace core {

using namespace extract_detail;

namespace {

constexpr std::size_t archive_block_size = 256 * 1024;

constexpr std::uint32_t end_record_sig = 0x06054b50;
constexpr std::uint32_t zip64_locator_sig = 0x07064b50;
constexpr std::uint32_t zip64_end_record_sig = 0x06064b50;
constexpr std::uint32_t central_header_sig = 0x02014b50;
constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_record_size = 56;
constexpr std::size_t central_header_size = 46;
constexpr unsigned unix_host = 3;

std::uint64_t le(const unsigned char* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

std::unexpected<Error> invalid(std::string_view reason) { return fail("invalid Zip archive: " + std::string(reason)); }

std::unexpected<Error> password_required() {
    return fail("unsupported Zip archive: Password required to decrypt file");
}

// The reader's failure in the words users see for zip archives.
std::unexpected<Error> reader_failure(archive* a) {
    std::string text = reader_message(a);
    if (text.starts_with("Unsupported ZIP compression method")) {
        return fail("unsupported Zip archive: Compression method not supported");
    }
    if (text.find("assphrase") != std::string::npos || text.find("ncrypt") != std::string::npos) {
        return password_required();
    }
    return invalid(text);
}

bool read_exact(int fd, void* buf, std::size_t size, std::uint64_t offset) {
    auto* p = static_cast<unsigned char*>(buf);
    while (size > 0) {
        ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// What the reader does not tell: the entry count, and which host made each
// entry with which mode.
struct CentralRecord {
    std::uint64_t local_offset = 0;
    std::string key;  // the name as compared with the reader's
    bool made_on_unix = false;
    mode_t perm = 0;
};

struct CentralDirectory {
    std::uint64_t entries = 0;
    std::vector<CentralRecord> records;  // in the reader's order: by local header offset
};

// The reader turns backslashes into slashes for some hosts and marks
// directories with a trailing slash; names are compared without either.
std::string record_key(std::string_view name) {
    std::string key(name.substr(0, name.find('\0')));
    std::replace(key.begin(), key.end(), '\\', '/');
    while (key.ends_with('/')) key.pop_back();
    return key;
}

struct EndRecord {
    std::uint64_t position = 0;  // where the record (or its zip64 form) starts
    std::uint64_t entries = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t directory_offset = 0;
};

Result<EndRecord> find_end_record(int fd, std::uint64_t size) {
    std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_record_size + 0xffff));
    std::vector<unsigned char> tail(tail_size);
    if (tail_size < end_record_size || !read_exact(fd, tail.data(), tail_size, size - tail_size)) {
        return invalid("End of central directory not found");
    }
    std::size_t pos = tail_size - end_record_size + 1;
    do {
        --pos;
        if (le(&tail[pos], 4) != end_record_sig) continue;
        if (pos + end_record_size + le(&tail[pos + 20], 2) > tail_size) continue;  // a signature inside a comment
        EndRecord end{size - tail_size + pos, le(&tail[pos + 10], 2), le(&tail[pos + 12], 4),
                      le(&tail[pos + 16], 4)};
        bool zip64 = end.entries == 0xffff || end.directory_size == 0xffffffff ||
                     end.directory_offset == 0xffffffff;
        unsigned char locator[zip64_locator_size];
        unsigned char record[zip64_end_record_size];
        if (zip64 && end.position >= zip64_locator_size &&
            read_exact(fd, locator, sizeof locator, end.position - zip64_locator_size) &&
            le(locator, 4) == zip64_locator_sig) {
            std::uint64_t at = le(locator + 8, 8);
            if (!read_exact(fd, record, sizeof record, at) || le(record, 4) != zip64_end_record_sig) {
                return invalid("Invalid zip64 end of central directory");
            }
            end = {at, le(record + 32, 8), le(record + 40, 8), le(record + 48, 8)};
        }
        return end;
    } while (pos > 0);
    return invalid("End of central directory not found");
}

// Records are read as far as they make sense: they only serve the modes, and
// the reader judges the archive itself.
Result<CentralDirectory> read_central_directory(int fd, std::uint64_t size) {
    auto end = find_end_record(fd, size);
    if (!end) return std::unexpected(end.error());
    CentralDirectory dir{end->entries, {}};
    if (end->directory_size > end->position) return dir;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(end->directory_size));
    // Data prepended to the archive (a self-extractor) shifts every offset.
    std::uint64_t start = end->position - end->directory_size;
    std::uint64_t shift = start - end->directory_offset;
    if (!read_exact(fd, bytes.data(), bytes.size(), start)) return dir;
    std::size_t at = 0;
    while (at + central_header_size <= bytes.size() && le(&bytes[at], 4) == central_header_sig) {
        const unsigned char* h = &bytes[at];
        std::size_t name_size = le(h + 28, 2), extra_size = le(h + 30, 2), comment_size = le(h + 32, 2);
        if (at + central_header_size + name_size + extra_size + comment_size > bytes.size()) break;
        std::string_view name(reinterpret_cast<const char*>(h + central_header_size), name_size);
        std::uint64_t offset = le(h + 42, 4);
        if (offset == 0xffffffff) {
            // The zip64 extra field holds the offset after whichever sizes overflowed.
            const unsigned char* extra = h + central_header_size + name_size;
            for (std::size_t e = 0; e + 4 <= extra_size;) {
                std::size_t field_size = le(extra + e + 2, 2);
                if (le(extra + e, 2) == 1) {
                    std::size_t skip = (le(h + 24, 4) == 0xffffffff ? 8 : 0) + (le(h + 20, 4) == 0xffffffff ? 8 : 0);
                    if (skip + 8 <= field_size && e + 4 + field_size <= extra_size) {
                        offset = le(extra + e + 4 + skip, 8);
                    }
                    break;
                }
                e += 4 + field_size;
            }
        }
        std::uint32_t attributes = static_cast<std::uint32_t>(le(h + 38, 4));
        dir.records.push_back({offset + shift, record_key(name), h[5] == unix_host,
                               static_cast<mode_t>((attributes >> 16) & 0777)});
        at += central_header_size + name_size + extra_size + comment_size;
    }
    std::stable_sort(dir.records.begin(), dir.records.end(),
                     [](const CentralRecord& x, const CentralRecord& y) { return x.local_offset < y.local_offset; });
    return dir;
}

// Walks the records alongside the reader's entries. The reader hides some
// (Mac resource forks), so a short look-ahead finds the next match.
struct RecordCursor {
    const std::vector<CentralRecord>& records;
    std::size_t next = 0;

    const CentralRecord* match(std::string_view name) {
        std::string key = record_key(name);
        constexpr std::size_t look_ahead = 64;
        for (std::size_t i = next; i < records.size() && i < next + look_ahead; ++i) {
            if (records[i].key == key) {
                next = i + 1;
                return &records[i];
            }
        }
        return nullptr;
    }
};

Result<void> apply_perm(int fd, std::optional<mode_t> perm) {
    if (perm && ::fchmod(fd, *perm) != 0) return fail_errno();
    return {};
}

Result<void> unpack_entry(archive* a, Destination& dest, archive_entry* entry, const CentralRecord* record) {
    std::string rel = zip_entry_place(entry_name(entry));
    // Only Unix hosts store a mode; none at all is no mode either.
    std::optional<mode_t> perm;
    if (record != nullptr && record->made_on_unix && record->perm != 0) perm = record->perm;
    auto root = root_fd(dest);
    if (!root) return fail_errno(root.error());

    auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
        auto dir = dir_fd(dest, rel, true);
        if (!dir) return fail_errno(dir.error());
        if (!perm) return {};
        auto opened = open_beneath(*root, rel, O_RDONLY | O_DIRECTORY, 0, dest.resolver);
        if (!opened) return fail_errno(opened.error());
        return apply_perm(opened->get(), perm);
    }

    auto parent = dir_fd(dest, split_parent(rel).first, true);
    if (!parent) return fail_errno(parent.error());
    auto file = open_beneath(*root, rel, O_WRONLY | O_CREAT | O_TRUNC, 0666, dest.resolver);
    if (!file) return fail_errno(file.error());
    if (type == AE_IFLNK) {
        // A link stays a plain file holding its target text.
        const char* target = archive_entry_symlink(entry);
        if (target == nullptr) target = archive_entry_symlink_utf8(entry);
        if (auto written = write_all(file->get(), std::string_view(target != nullptr ? target : "")); !written) return written;
    } else {
        if (auto failure = copy_entry_data(a, file->get())) {
            if (failure->in_reader) return reader_failure(a);
            return fail_errno(failure->err);
        }
        if (auto applied = apply_perm(file->get(), perm); !applied) return applied;
    }
    if (int err = file->close(); err != 0) return fail_errno(err);
    return {};
}

}  // namespace

Result<void> extract_zip(const std::filesystem::path& archive_path, const std::filesystem::path& destination,
                         EventSinkPtr events) {
    auto file = open_archive_file(archive_path);
    if (!file) return std::unexpected(file.error());

    ArchivePtr reading(archive_read_new());
    if (!reading) return fail_errno(ENOMEM);
    archive* a = reading.get();
    archive_read_support_format_zip_seekable(a);
    bool opened = archive_read_open_fd(a, file->fd.get(), archive_block_size) == ARCHIVE_OK;
    auto directory = read_central_directory(file->fd.get(), file->size);
    if (!opened) {
        // The reader does not recognise a zip that is only its end record.
        if (directory && directory->entries == 0 && directory->records.empty()) return {};
        return reader_failure(a);
    }
    if (!directory) return std::unexpected(directory.error());

    ProgressThrottle throttle(std::move(events), contract::extract_progress, &contract::extract_progress_payload);
    Destination dest;
    dest.path = destination;
    RecordCursor records{directory->records};
    std::uint64_t finished = 0;
    auto result = [&]() -> Result<void> {
        for (;;) {
            archive_entry* entry = nullptr;
            int rc = archive_read_next_header(a, &entry);
            if (rc == ARCHIVE_EOF) return {};
            if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return reader_failure(a);
            if (archive_entry_is_encrypted(entry)) return password_required();
            if (!dest.root) {
                std::error_code ec;
                std::filesystem::create_directories(destination, ec);
                if (ec) return fail(ec);
            }
            auto record = records.match(entry_name(entry));
            if (auto unpacked = unpack_entry(a, dest, entry, record); !unpacked) return unpacked;
            throttle.report(++finished, directory->entries);
        }
    }();
    throttle.finish();
    return result;
}

}  // namespace core
