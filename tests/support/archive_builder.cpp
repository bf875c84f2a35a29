#include "archive_builder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include "core/sys/fd.hpp"

namespace testsupport {

namespace {

struct WriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using Writer = std::unique_ptr<archive, WriterFree>;

struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Header = std::unique_ptr<archive_entry, EntryFree>;

std::unexpected<core::Error> writer_failure(archive* a) {
    const char* text = archive_error_string(a);
    return core::fail(text != nullptr ? text : "archive write failed");
}

core::Result<Writer> open_writer(const std::filesystem::path& out, const ArchiveOptions& options) {
    Writer writer(archive_write_new());
    archive* a = writer.get();
    int rc = ARCHIVE_OK;
    switch (options.format) {
        case ArchiveFormat::tar_gz:
            rc = archive_write_set_format_pax_restricted(a);
            if (rc == ARCHIVE_OK) rc = archive_write_add_filter_gzip(a);
            break;
        case ArchiveFormat::gnu_tar_gz:
            rc = archive_write_set_format_gnutar(a);
            if (rc == ARCHIVE_OK) rc = archive_write_add_filter_gzip(a);
            break;
        case ArchiveFormat::zip:
            rc = archive_write_set_format_zip(a);
            if (rc == ARCHIVE_OK && options.zip64) rc = archive_write_set_options(a, "zip:zip64");
            if (rc == ARCHIVE_OK && !options.zip_password.empty()) {
                rc = archive_write_set_options(a, "zip:encryption=zipcrypt");
                if (rc == ARCHIVE_OK) rc = archive_write_set_passphrase(a, options.zip_password.c_str());
            }
            break;
    }
    if (rc == ARCHIVE_OK) rc = archive_write_open_filename(a, out.c_str());
    if (rc != ARCHIVE_OK) return writer_failure(a);
    return writer;
}

Header make_header(const ArchiveEntry& entry, std::int64_t size) {
    Header header(archive_entry_new());
    archive_entry* h = header.get();
    archive_entry_set_pathname(h, entry.name.c_str());
    archive_entry_set_perm(h, static_cast<mode_t>(entry.mode & 07777));
    archive_entry_set_mtime(h, entry.mtime, 0);
    archive_entry_set_size(h, 0);
    switch (entry.type) {
        case EntryType::file:
            archive_entry_set_filetype(h, AE_IFREG);
            archive_entry_set_size(h, size);
            for (auto [offset, length] : entry.sparse_regions) archive_entry_sparse_add_entry(h, offset, length);
            break;
        case EntryType::dir:
            archive_entry_set_filetype(h, AE_IFDIR);
            break;
        case EntryType::symlink:
            archive_entry_set_filetype(h, AE_IFLNK);
            archive_entry_set_symlink(h, entry.link.c_str());
            break;
        case EntryType::hardlink:
            archive_entry_set_filetype(h, AE_IFREG);
            archive_entry_set_hardlink(h, entry.link.c_str());
            break;
        case EntryType::fifo:
            archive_entry_set_filetype(h, AE_IFIFO);
            break;
        case EntryType::char_device:  // the numbers of /dev/null
            archive_entry_set_filetype(h, AE_IFCHR);
            archive_entry_set_rdevmajor(h, 1);
            archive_entry_set_rdevminor(h, 3);
            break;
    }
    return header;
}

core::Result<void> write_data(archive* a, std::string_view data) {
    while (!data.empty()) {
        la_ssize_t n = archive_write_data(a, data.data(), data.size());
        if (n <= 0) return writer_failure(a);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

core::Result<void> write_header(archive* a, const ArchiveEntry& entry, std::int64_t size) {
    auto header = make_header(entry, size);
    if (archive_write_header(a, header.get()) < ARCHIVE_WARN) return writer_failure(a);
    return {};
}

core::Result<void> close_writer(Writer writer) {
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return writer_failure(writer.get());
    return {};
}

core::Result<void> copy_file(archive* a, const std::filesystem::path& path, std::vector<char>& buffer) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return core::fail_errno();
    core::Result<void> result;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = core::fail_errno();
        if (n <= 0) break;
        if (result = write_data(a, std::string_view(buffer.data(), static_cast<std::size_t>(n))); !result) break;
    }
    ::close(fd);
    return result;
}

core::Result<void> add_tree(archive* a, const std::filesystem::path& dir, const std::string& prefix,
                            bool follow_symlinks, std::vector<char>& buffer) {
    std::vector<std::filesystem::path> children;
    std::error_code ec;
    for (const auto& child : std::filesystem::directory_iterator(dir, ec)) children.push_back(child.path());
    if (ec) return core::fail(ec);
    std::sort(children.begin(), children.end());
    for (const auto& child : children) {
        struct stat st {};
        if ((follow_symlinks ? ::stat(child.c_str(), &st) : ::lstat(child.c_str(), &st)) != 0) {
            if (follow_symlinks && errno == ENOENT) continue;  // a dangling link
            return core::fail_errno();
        }
        ArchiveEntry entry;
        entry.name = prefix.empty() ? child.filename().string() : prefix + "/" + child.filename().string();
        entry.mode = st.st_mode & 07777;
        entry.mtime = st.st_mtime;
        if (S_ISDIR(st.st_mode)) {
            entry.type = EntryType::dir;
            if (auto r = write_header(a, entry, 0); !r) return r;
            if (auto r = add_tree(a, child, entry.name, follow_symlinks, buffer); !r) return r;
        } else if (S_ISLNK(st.st_mode)) {
            entry.type = EntryType::symlink;
            std::error_code link_ec;
            entry.link = std::filesystem::read_symlink(child, link_ec).string();
            if (link_ec) return core::fail(link_ec);
            if (auto r = write_header(a, entry, 0); !r) return r;
        } else if (S_ISREG(st.st_mode)) {
            if (auto r = write_header(a, entry, st.st_size); !r) return r;
            if (auto r = copy_file(a, child, buffer); !r) return r;
        }
    }
    return {};
}

}  // namespace

core::Result<void> write_archive(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries,
                                 const ArchiveOptions& options) {
    auto writer = open_writer(out, options);
    if (!writer) return std::unexpected(writer.error());
    for (const auto& entry : entries) {
        bool has_data = entry.type == EntryType::file;
        auto size = static_cast<std::int64_t>(has_data ? entry.data.size() : 0);
        if (auto r = write_header(writer->get(), entry, size); !r) return r;
        if (has_data) {
            if (auto r = write_data(writer->get(), entry.data); !r) return r;
        }
    }
    return close_writer(std::move(*writer));
}

core::Result<void> write_archive_from_tree(const std::filesystem::path& out, const std::filesystem::path& root,
                                           const TreeOptions& options) {
    auto writer = open_writer(out, ArchiveOptions{options.format, {}, false});
    if (!writer) return std::unexpected(writer.error());
    if (!options.top_folder.empty()) {
        struct stat st {};
        if (::stat(root.c_str(), &st) != 0) return core::fail_errno();
        ArchiveEntry top{options.top_folder, EntryType::dir, {}, 0755, st.st_mtime, {}, {}};
        if (auto r = write_header(writer->get(), top, 0); !r) return r;
    }
    std::vector<char> buffer(1 << 20);
    if (auto r = add_tree(writer->get(), root, options.top_folder, options.follow_symlinks, buffer); !r) return r;
    return close_writer(std::move(*writer));
}

}  // namespace testsupport

namespace testsupport {

namespace {

void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

core::Result<void> write_raw_zip(const std::filesystem::path& out, const std::vector<RawZipRecord>& records) {
    std::string bytes, central;
    std::vector<std::size_t> offsets;
    for (const auto& r : records) {
        const std::string& stored = r.method == 0 && r.stored.empty() ? r.data : r.stored;
        auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const unsigned char*>(r.data.data()), static_cast<uInt>(r.data.size())));
        std::size_t offset = bytes.size();
        if (r.shares_local_of >= 0) {
            offset = offsets.at(static_cast<std::size_t>(r.shares_local_of));
        } else {
            const std::string& local_name = r.local_name.empty() ? r.name : r.local_name;
            put_le(bytes, 0x04034b50, 4);
            put_le(bytes, 20, 2);
            put_le(bytes, 0, 2);
            put_le(bytes, r.method, 2);
            put_le(bytes, 0, 4);
            put_le(bytes, crc, 4);
            put_le(bytes, stored.size(), 4);
            put_le(bytes, r.data.size(), 4);
            put_le(bytes, local_name.size(), 2);
            put_le(bytes, 0, 2);
            bytes += local_name;
            bytes += stored;
        }
        offsets.push_back(offset);
        put_le(central, 0x02014b50, 4);
        put_le(central, 3 << 8 | 20, 2);  // made on Unix
        put_le(central, 20, 2);
        put_le(central, 0, 2);
        put_le(central, r.method, 2);
        put_le(central, 0, 4);
        put_le(central, crc, 4);
        put_le(central, stored.size(), 4);
        put_le(central, r.data.size(), 4);
        put_le(central, r.name.size(), 2);
        put_le(central, 0, 2);
        put_le(central, 0, 2);
        put_le(central, 0, 2);
        put_le(central, 0, 2);
        put_le(central, static_cast<std::uint64_t>(r.unix_mode) << 16, 4);
        put_le(central, offset, 4);
        central += r.name;
    }
    std::size_t directory_offset = bytes.size();
    bytes += central;
    put_le(bytes, 0x06054b50, 4);
    put_le(bytes, 0, 4);
    put_le(bytes, records.size(), 2);
    put_le(bytes, records.size(), 2);
    put_le(bytes, central.size(), 4);
    put_le(bytes, directory_offset, 4);
    put_le(bytes, 0, 2);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return core::fail_errno();
    core::UniqueFd file(fd);
    return core::write_all(fd, std::string_view(bytes));
}

}  // namespace testsupport
