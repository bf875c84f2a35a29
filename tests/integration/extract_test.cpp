// Unpacking real archives built at test time: layout, metadata, hostile
// entries, damaged input and progress events.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/archive_builder.hpp"
#include "support/random_file.hpp"
#include "support/recording_sink.hpp"
#include "support/small_tmpfs.hpp"
#include "core/sys/beneath.hpp"
#include "core/contract.hpp"
#include "core/entry_place.hpp"
#include "core/extract.hpp"

// Case tables leave trailing fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;
using testsupport::ArchiveEntry;
using testsupport::ArchiveFormat;
using testsupport::ArchiveOptions;
using testsupport::EntryType;

namespace {

// A fixed time in whole seconds, long past, that the entry helpers give by default. A file whose
// time was not taken from the archive would carry the time of the test run, so the exact st_mtime
// comparison in expect_tree would catch it.
constexpr std::int64_t stamp = 1'700'000'000;

// The braces fill ArchiveEntry by position: name, type, data, mode, time, then link target. A
// field added in the middle of that struct would shift the values in these four helpers.
ArchiveEntry dir(std::string name, unsigned mode = 0755) { return {std::move(name), EntryType::dir, {}, mode, stamp}; }

// The mode may carry more than the nine permission bits: the set-id case passes 06755 to see what
// unpacking makes of the extra ones.
ArchiveEntry file(std::string name, std::string data, unsigned mode = 0644, std::int64_t mtime = stamp) {
    return {std::move(name), EntryType::file, std::move(data), mode, mtime};
}

// The target is link text, read from the folder the link stands in, so it carries no top folder
// name and must come back from the disk unchanged. The 0777 is not checked by the tables, whose
// link rows leave the permission at 0.
ArchiveEntry symlink(std::string name, std::string target, std::int64_t mtime = stamp) {
    return {std::move(name), EntryType::symlink, {}, 0777, mtime, std::move(target)};
}

// Unlike a symbolic link's text, the target is the name of another archive entry, top folder
// included, and is mapped the same way as entry names. The mode and time given here do not show
// afterwards: the result shares the inode of the file it names.
ArchiveEntry hardlink(std::string name, std::string target) {
    return {std::move(name), EntryType::hardlink, {}, 0644, stamp, std::move(target)};
}

// A file that is missing or cannot be read gives an empty string and no failure, so a caller that
// expects an empty file has to check for its existence separately, as expect_tree does with lstat.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Rewrites an existing file in place and follows links: the inode stays the same, other hard links
// to it see the new data, and a symbolic link at the path would have its target written. Errors
// are not reported, so tests that depend on the write check the result.
void write_file(const fs::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Wraps the text in single quotes, in which the shell gives no character a meaning but the quote
// itself. A quote inside closes the string, adds an escaped quote and opens it again: a'b becomes
// 'a'\''b'. Temporary paths with spaces therefore stay one word.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The value is the raw wait status of system(), not the exit code: a command that exits with 1
// gives 256 on Linux. Compare it with 0 and nothing else.
int run_shell(const std::string& command) { return std::system(command.c_str()); }

using testsupport::RecordingSink;

// One decoded event. The unit depends on the format: bytes of the compressed archive for tar.gz,
// entries for zip.
struct Progress {
    std::uint64_t processed;
    std::uint64_t total;
};

// The extract-progress events, which must be all the sink saw.
std::vector<Progress> progress_events(const RecordingSink& sink) {
    std::vector<Progress> out;
    for (const auto& event : sink.events()) {
        EXPECT_EQ(event.name, core::contract::extract_progress);
        // ordered_json keeps the keys in the order of the text. The default json type sorts them,
        // and as "processed" sorts before "total" the check on the first key would then pass
        // whichever order was sent.
        auto json = nlohmann::ordered_json::parse(event.payload);
        EXPECT_EQ(json.begin().key(), "processed") << event.payload;
        // at() throws when a key is missing, which fails the test, instead of reading a made-up 0.
        out.push_back({json.at("processed").get<std::uint64_t>(), json.at("total").get<std::uint64_t>()});
    }
    return out;
}

// Everything under `root` but the skipped folders, as comparable text:
// type, permission bits, size, mtime and contents or link text.
std::map<std::string, std::string> snapshot(const fs::path& root, const std::vector<fs::path>& skipped) {
    std::map<std::string, std::string> state;
    // The iterator does not descend through links to folders by default, so a link is recorded as
    // a link and what lies behind it is not walked through it.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        // Paths are compared as spelled, without asking the file system, so the skipped folders
        // must be built from the same root path that is walked here.
        if (std::find(skipped.begin(), skipped.end(), path) != skipped.end()) {
            // Without this, leaving the folder itself out would still let the walk go on into its
            // contents.
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        std::ostringstream line;
        // The whole st_mode in octal, type bits included, so a file turned into a link or a folder
        // differs even when its permissions are the same.
        line << std::oct << st.st_mode << std::dec << ' ';
        // A folder's own time and size change with what it lists, which the snapshot holds anyway.
        if (!S_ISDIR(st.st_mode)) line << st.st_size << ' ' << st.st_mtime << ' ';
        if (S_ISREG(st.st_mode)) line << read_file(path);
        if (S_ISLNK(st.st_mode)) line << fs::read_symlink(path).string();
        state[fs::relative(path, root).string()] = line.str();
    }
    return state;
}

// What one place in the unpacked tree must be.
struct Expected {
    // Path below the root given to expect_tree, as it is after the top folder has been dropped.
    // Empty stands for the root itself.
    std::string rel;
    char type;  // 'f' file, 'd' directory, 'l' symbolic link
    unsigned perm = 0;  // 0: not checked
    std::int64_t mtime = -1;  // -1: not checked
    // Always compared for 'f' and 'l', so a file row that leaves it out demands an empty file. It
    // is not looked at for 'd'.
    std::string content;  // file data or link text
};

// Checks just the places in the table; anything else in the tree goes unnoticed, which is why
// tests pair it with expect_absent. A missing path ends this function at once, leaving later rows
// unchecked, while the calling test carries on.
void expect_tree(const fs::path& root, const std::vector<Expected>& table) {
    for (const auto& want : table) {
        SCOPED_TRACE(want.rel);
        fs::path path = want.rel.empty() ? root : root / want.rel;
        struct stat st {};
        // lstat judges the link itself. With stat, a link to a suitable file would pass as a
        // regular file, and a dangling link would count as missing.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << "missing";
        switch (want.type) {
            case 'f':
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(read_file(path), want.content);
                break;
            case 'd':
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                break;
            case 'l':
                EXPECT_TRUE(S_ISLNK(st.st_mode));
                EXPECT_EQ(fs::read_symlink(path).string(), want.content);
                break;
        }
        // The mask takes in the set-id and sticky bits as well. An entry of mode 06755 checked
        // against 0755 thus fails if any of the special bits survived unpacking. As 0 means
        // unchecked, a wanted mode of 0000 cannot be stated here.
        if (want.perm != 0) {
            EXPECT_EQ(st.st_mode & 07777, want.perm) << std::oct << (st.st_mode & 07777);
        }
        // Zero would be a checkable time, as the marker for unchecked is -1. The time on disk is
        // compared in whole seconds.
        if (want.mtime >= 0) {
            EXPECT_EQ(st.st_mtime, want.mtime);
        }
    }
}

// A failure with `message`, or a message starting with it when it ends in ": ".
void expect_failure(const core::Result<void>& result, const std::string& message) {
    // Returns before error() is read when the operation succeeded. It leaves just this helper: the
    // calling test goes on to its next check.
    ASSERT_FALSE(result);
    const std::string& got = result.error().message;
    // A message ending in ": " is the fixed part before a reason worded by a library or the
    // system. The text must then start with it and be longer, so "invalid Zip archive: " alone is
    // not enough. Any other message has to match exactly.
    if (message.ends_with(": ")) {
        EXPECT_TRUE(got.starts_with(message)) << got;
        EXPECT_GT(got.size(), message.size()) << "a reason follows";
    } else {
        EXPECT_EQ(got, message);
    }
}

// Uses lstat so that a link left behind counts as existing even when it points nowhere.
void expect_absent(const fs::path& root, const std::vector<std::string>& rels) {
    for (const auto& rel : rels) {
        struct stat st {};
        EXPECT_NE(::lstat((root / rel).c_str(), &st), 0) << rel << " should not exist";
    }
}

// Zip headers found by walking the central directory from its end record.
struct ZipHeaders {
    std::size_t end_record = 0;
    // Offsets of the central records in directory order. local[i] is the local header that
    // central[i] points to, so one index reaches both headers of an entry.
    std::vector<std::size_t> central;
    std::vector<std::size_t> local;
};

// Reads a little-endian number by starting at its last, most significant byte: the bytes 34 12
// give 0x12 and then 0x1234. The cast to unsigned char keeps bytes of 0x80 and above from being
// sign-extended over the rest. The size is at most 4, and the caller keeps the range inside the
// string.
std::uint32_t le(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

ZipHeaders zip_headers(const std::string& bytes) {
    ZipHeaders headers;
    // The end record stands at the end of the file, so the search runs backwards; a forward search
    // could stop at the same four bytes inside some entry's data.
    headers.end_record = bytes.rfind(std::string("PK\5\6", 4));
    // The end record holds the offset of the central directory at byte 16. From there the walk
    // goes record by record until the four bytes are no longer a central signature.
    std::size_t at = le(bytes, headers.end_record + 16, 4);
    while (bytes.compare(at, 4, std::string("PK\1\2", 4)) == 0) {
        headers.central.push_back(at);
        // Bytes 42 to 45 of a central record are the offset of the entry's local header.
        headers.local.push_back(le(bytes, at + 42, 4));
        // A central record is 46 fixed bytes followed by the name, the extra field and the
        // comment, whose lengths stand at 28, 30 and 32. A record for "top/a" with neither extra
        // field nor comment is 46 + 5 = 51 bytes long.
        at += 46 + le(bytes, at + 28, 2) + le(bytes, at + 30, 2) + le(bytes, at + 32, 2);
    }
    return headers;
}

// Raw deflate (no zlib wrapper) of `size` bytes of `fill`, made in pieces.
std::string raw_deflate(std::size_t size, char fill) {
    z_stream z{};
    // Negative window bits ask zlib for a bare deflate stream without header and checksum, which
    // is the form a zip entry holds.
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // One piece of 1 MiB is fed again and again and the output is collected in 64 KiB steps, so
    // 256 MiB of input never has to be in memory at once.
    std::string in(1 << 20, fill), out, block(1 << 16, '\0');
    for (std::size_t left = size;;) {
        std::size_t piece = std::min(left, in.size());
        left -= piece;
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(piece);
        // The last piece, and no earlier one, is passed with Z_FINISH. A size of 0 goes through
        // the loop once with an empty piece and still gives a complete, empty stream.
        int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        // A full output block may mean that zlib holds back more, so the call is repeated. On the
        // last piece it is also repeated until zlib reports the end of the stream; stopping
        // earlier would cut the stream short.
        do {
            z.next_out = reinterpret_cast<Bytef*>(block.data());
            z.avail_out = static_cast<uInt>(block.size());
            rc = deflate(&z, flush);
            out.append(block.data(), block.size() - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (left == 0) break;
    }
    deflateEnd(&z);
    return out;
}

// What the tree under `root` takes on disk, in bytes (0 when it is not there).
std::uint64_t disk_usage(const fs::path& root) {
    std::uint64_t total = 0;
    std::error_code ec;
    if (!fs::exists(root, ec)) return 0;
    // An error ends the walk and what was counted so far is returned, so a half-made tree does not
    // make the check itself throw.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            // Counts the blocks in use, in units of 512 bytes, and not the file length: a file
            // that has been given a large size without data takes up little here.
            total += static_cast<std::uint64_t>(st.st_blocks) * 512;
        }
    }
    return total;
}

// Either extractor, its options defaulted.
struct Extractor {
    using Fn = std::function<core::Result<void>(const fs::path&, const fs::path&, core::EventSinkPtr,
                                                const core::ExtractOptions&)>;
    // Takes a callable such as the lambda from tar_gz_with. Left implicit on purpose of use: table
    // rows and helper arguments can be written as the callable alone.
    Extractor(Fn f) : fn(std::move(f)) {}
    // Lets a table row or argument name core::extract_zip directly. Going from a function pointer
    // to Fn and then to Extractor would need two user-defined conversions, which C++ does not
    // chain implicitly.
    Extractor(core::Result<void> (*f)(const core::Path&, const core::Path&, core::EventSinkPtr, const core::ExtractOptions&))
        : fn(f) {}
    // A std::function cannot carry default arguments, so the default for the options is given
    // here.
    core::Result<void> operator()(const fs::path& archive, const fs::path& destination, core::EventSinkPtr events,
                                  const core::ExtractOptions& options = {}) const {
        return fn(archive, destination, std::move(events), options);
    }
    Fn fn;
};

// extract_tar_gz inflating with `inflater`; the gzip cases run with each one built in.
Extractor tar_gz_with(core::Inflater inflater) {
    // The inflater is captured by value, so the extractor can outlive this call, as the one kept
    // in format_rows does.
    return Extractor::Fn([inflater](const fs::path& archive, const fs::path& destination, core::EventSinkPtr events,
                                    const core::ExtractOptions& options) {
        return core::extract_tar_gz(archive, destination, std::move(events), options, inflater);
    });
}

// A row for expect_damaged. The rows of one table are written to the same path one after another,
// so make has to replace whatever file the row before left there.
struct DamagedCase {
    std::string what;
    std::function<void(const fs::path&)> make;  // writes the archive
    std::string message;  // a prefix when it ends in ": "
};

// Gives each test a tree of its own: work/rt as the destination, outside as the place nothing may
// touch, and archives for the input. From inside the destination, "../../outside" leads to the
// real outside folder, so an entry that escaped would hit an existing file and be noticed.
class Extract : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "trelvik-extract-XXXXXX").string();
        // mkdtemp replaces the X characters in the string itself, which is why a mutable copy of
        // the pattern is passed and then used as the root.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        work = root / "work";
        dest = work / "rt";
        outside = root / "outside";
        archives = root / "archives";
        // Makes the destination's parent but not the destination. Unpacking has to create that,
        // and tests that need it beforehand create it themselves.
        fs::create_directories(work);
        fs::create_directories(outside / "dir");
        fs::create_directories(archives);
        // Its content, size and time are part of the snapshots, so any write to it shows in the
        // comparison of outside_state.
        write_file(outside / "victim", "original");
    }

    void TearDown() override {
        // Read-only folders from the archives must not keep an ordinary user from cleaning up.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            // is_directory follows links, and so would the change of mode; the second test keeps
            // the clean-up from altering the folder a link points to.
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                // Done before the iterator moves on into the folder, so that an ordinary user can
                // then list it and later delete what it holds.
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
            }
        }
        fs::remove_all(root, ec);
    }

    fs::path build(const std::vector<ArchiveEntry>& entries, ArchiveOptions options = {},
                   const std::string& name = "") {
        // Without a name the file is overwritten by the next build of the same kind, so a test
        // that needs two archives at once names them. A given name is used as it is, whatever the
        // format.
        fs::path out = archives / (name.empty() ? (options.format == ArchiveFormat::zip ? "a.zip" : "a.tar.gz") : name);
        auto written = testsupport::write_archive(out, entries, options);
        EXPECT_TRUE(written) << written.error().message;
        return out;
    }

    fs::path build_zip(const std::vector<ArchiveEntry>& entries, const std::string& name = "a.zip") {
        return build(entries, {ArchiveFormat::zip}, name);
    }

    // Leaves out just the destination and the archives. Stray files in work beside the destination
    // therefore count as much as changes in outside. Tests take it before and after unpacking and
    // compare the two.
    std::map<std::string, std::string> outside_state() { return snapshot(root, {dest, archives}); }

    // Each case's archive fails with its message; a missing archive with the system's.
    void expect_damaged(Extractor extract, const std::vector<DamagedCase>& cases, const std::string& file_name) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // Every row starts without a destination, so a failure cannot come from what an
            // earlier row unpacked.
            reset_dest();
            fs::path damaged = archives / file_name;
            c.make(damaged);
            expect_failure(extract(damaged, dest, nullptr), c.message);
        }
        // The archive's own path goes into this message, followed by the system's text for ENOENT.
        expect_failure(extract(archives / "none", dest, nullptr),
                       "cannot read `" + (archives / "none").string() + "`: " + core::os_message(ENOENT));
    }

    // Removes the destination itself and does not make it again. Errors are ignored, a destination
    // that does not exist included.
    void reset_dest() {
        std::error_code ec;
        fs::remove_all(dest, ec);
    }

    fs::path root, work, dest, outside, archives;
};

// ---------------------------------------------------------------- mapping

TEST(ExtractPlaces, TarNames) {
    // The first part of the name goes, whatever it is: a top folder, "." or ".." or the leading
    // slash. So "./jre-25/bin/java" keeps jre-25, and "../evil" becomes "evil". In the rest, "."
    // and doubled slashes vanish, while a ".." leaves the entry without a place.
    struct Case {
        std::string name;
        // No value means that the entry has no place and is skipped. An empty string is a place:
        // the destination folder itself.
        std::optional<std::string> place;
    } cases[] = {
        {"jre-25/bin/java", "bin/java"},
        {"jre-25/", ""},
        {"jre-25", ""},
        {"./jre-25/bin/java", "jre-25/bin/java"},
        {"./", ""},
        {"/abs/x", "abs/x"},
        {"//abs//x/", "abs/x"},
        {"top/./a/./b", "a/b"},
        {"../evil", "evil"},
        {"top/../evil", std::nullopt},
        {"top/a/../b", std::nullopt},
        {"top/..", std::nullopt},
        {"", std::nullopt},
        {".", ""},
        // A macOS bundle's home is the runtime's home; the rest of the bundle stays beside it.
        {"jdk-26.jdk/Contents/Home/bin/java", "bin/java"},
        {"jdk-26.jdk/Contents/Home/", ""},
        {"jdk-26.jdk/Contents/Home", ""},
        {"./jdk-26.jdk/Contents/Home/bin/java", "jdk-26.jdk/Contents/Home/bin/java"},
        {"jdk-26.jdk/Contents/Info.plist", "Contents/Info.plist"},
        {"jdk-26.jdk/Contents/", "Contents"},
        {"jdk-26.jdk/Contents/MacOS/libjli.dylib", "Contents/MacOS/libjli.dylib"},
        {"jdk-26.jdk/Home/bin/java", "Home/bin/java"},
        {"jdk-26.jdk/lib/Contents/Home/x", "lib/Contents/Home/x"},
        {"jdk-26.jdk/Contents/Home/../../x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(core::tar_entry_place(c.name), c.place) << c.name;
}

// Zip names follow other rules than tar names. A name of one part is kept, a backslash separates
// parts, the text ends at a NUL, and ".." is dropped instead of resolved: "./top/../x/y" is read
// as top, x, y and gives "x/y", where resolving it first would have left just "y". The explicit 14
// keeps the NUL inside the test string.
TEST(ExtractPlaces, ZipNames) {
    struct Case {
        std::string name;
        std::string place;
    } cases[] = {
        {"jre-25/bin/java", "bin/java"},
        {"jre-25/", "jre-25"},
        {"top.txt", "top.txt"},
        {"..\\evil", "evil"},
        {"/abs/x", "x"},
        {"a\\b\\c", "b/c"},
        {"./top/../x/y", "x/y"},
        {"../../..", ""},
        {std::string("top/na\0me/more", 14), "na"},
        {"C:\\top\\bin\\java", "top/bin/java"},
        {"jdk-26.jdk/Contents/Home/bin/java", "bin/java"},
        {"jdk-26.jdk/Contents/Home/", ""},
        {"jdk-26.jdk/Contents/Info.plist", "Contents/Info.plist"},
        {"Contents/Home/bin/java", "Home/bin/java"},
        {"jdk-26.jdk\\Contents\\Home\\release", "release"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::zip_entry_place(c.name), c.place) << c.name;
}

// ---------------------------------------------------------------- tar.gz

TEST_F(Extract, TarUnpacksRuntimeTree) {
    auto archive = build({
        dir("jre-25/", 0750),
        dir("jre-25/bin/"),
        file("jre-25/bin/java", "ELF java", 0755, stamp + 10),
        file("jre-25/bin/setid", "setid", 06755),
        dir("jre-25/lib/"),
        file("jre-25/lib/modules", "modules", 0644, 0),
        file("jre-25/lib/readonly", "ro", 0444),
        file("jre-25/lib/empty", "", 0600),
        dir("jre-25/legal/"),
        dir("jre-25/legal/java.base/", 0700),
        file("jre-25/legal/java.base/LICENSE", "license text"),
        dir("jre-25/legal/java.desktop/"),
        symlink("jre-25/legal/java.desktop/LICENSE", "../java.base/LICENSE", stamp + 20),
        hardlink("jre-25/lib/java-again", "jre-25/bin/java"),
    });
    auto unpacked = core::extract_tar_gz(archive, dest, nullptr);
    ASSERT_TRUE(unpacked) << unpacked.error().message;
    // Three rows differ from what the entries say. The set-id bits of 06755 are gone, a time of 0
    // comes out as 1, and the hard link shows 0755 and stamp + 10 of the file it names, not the
    // values of its own entry.
    expect_tree(dest, {
                          {"", 'd', 0750},
                          {"bin/java", 'f', 0755, stamp + 10, "ELF java"},
                          {"bin/setid", 'f', 0755, stamp, "setid"},
                          {"lib/modules", 'f', 0644, 1, "modules"},
                          {"lib/readonly", 'f', 0444, stamp, "ro"},
                          {"lib/empty", 'f', 0600, stamp, ""},
                          {"legal/java.base", 'd', 0700},
                          {"legal/java.desktop/LICENSE", 'l', 0, stamp + 20, "../java.base/LICENSE"},
                          {"lib/java-again", 'f', 0755, stamp + 10, "ELF java"},
                      });
    // Reads through the unpacked link, which proves that its relative text still leads from
    // legal/java.desktop to the file next door.
    EXPECT_EQ(read_file(dest / "legal/java.desktop/LICENSE"), "license text");
    // The same device and inode, so the second name is a real hard link and not a copy with equal
    // content.
    EXPECT_EQ(fs::equivalent(dest / "bin/java", dest / "lib/java-again"), true);
    expect_absent(dest, {"jre-25", "bin/jre-25"});
}

TEST_F(Extract, TarNamesAndFormats) {
    // The last part of each name, and the link target, exceed the 100 bytes a plain tar header has
    // for them, so the archives must use their format's extension for long names. The expected
    // paths drop the four characters of "top/" with substr(4).
    std::string long_dir = "top/" + std::string(120, 'd') + "/";
    std::string long_file = long_dir + std::string(110, 'f');
    std::string long_target = "../" + std::string(130, 't');
    struct Case {
        std::string what;
        ArchiveFormat format;
        std::vector<ArchiveEntry> entries;
        std::vector<Expected> expected;
    } cases[] = {
        {"leading dot keeps the top folder",
         ArchiveFormat::tar_gz,
         {dir("./"), dir("./top/"), dir("./top/bin/"), file("./top/bin/java", "j", 0755)},
         {{"top/bin/java", 'f', 0755, stamp, "j"}}},
        {"pax long names",
         ArchiveFormat::tar_gz,
         {dir("top/"), dir(long_dir), file(long_file, "long"), symlink(long_file + "-link", long_target)},
         {{long_file.substr(4), 'f', 0644, stamp, "long"}, {long_file.substr(4) + "-link", 'l', 0, stamp, long_target}}},
        {"GNU long names",
         ArchiveFormat::gnu_tar_gz,
         {dir("top/"), dir(long_dir), file(long_file, "long"), symlink(long_file + "-link", long_target)},
         {{long_file.substr(4), 'f', 0644, stamp, "long"}, {long_file.substr(4) + "-link", 'l', 0, stamp, long_target}}},
        {"no top folder entry: the destination must already exist",
         ArchiveFormat::tar_gz,
         {file("top/a", "a")},
         {{"a", 'f', 0644, stamp, "a"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_dest();
        // A tar entry for the top folder creates the destination. When the first entry is a file
        // there is none, and as no folder is made for a file's sake, the destination has to be
        // there already.
        if (c.entries.front().type != EntryType::dir) fs::create_directory(dest);
        auto unpacked = core::extract_tar_gz(build(c.entries, {c.format}), dest, nullptr);
        ASSERT_TRUE(unpacked) << unpacked.error().message;
        expect_tree(dest, c.expected);
    }
}

TEST_F(Extract, TarFailuresNameTheEntryAndPlace) {
    // Its parent is not created, so even the top folder entry cannot be placed.
    fs::path orphan = work / "gone/rt";
    struct Case {
        std::string what;
        std::vector<ArchiveEntry> entries;
        fs::path target;
        // Compared in full. For files the message starts with the entry and its place and ends
        // with the reason; for folders and links the reason comes first.
        std::string message;
    } cases[] = {
        {"a top-level file maps onto the destination",
         {dir("top/"), file("java", "x")},
         dest,
         "failed to unpack `java` into `" + dest.string() + "`: " + core::os_message(EISDIR)},
        {"no directory is made for a file",
         {dir("top/"), file("top/missing/java", "x")},
         dest,
         "failed to unpack `top/missing/java` into `" + (dest / "missing/java").string() + "`: " +
             core::os_message(ENOENT)},
        {"a directory needs its parent",
         {dir("top/"), dir("top/a/b/")},
         dest,
         core::os_message(ENOENT) + " when creating dir " + (dest / "a/b").string()},
        {"the destination's parent must exist",
         {dir("top/")},
         orphan,
         core::os_message(ENOENT) + " when creating dir " + orphan.string()},
        {"a symlink onto the destination",
         {symlink("top", "elsewhere")},
         dest,
         core::os_message(EISDIR) + " when symlinking elsewhere to " + dest.string()},
        {"a hard link to nothing",
         {dir("top/"), hardlink("top/h", "top/none")},
         dest,
         core::os_message(ENOENT) + " when hard linking top/none to " + (dest / "h").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_dest();
        // The destination has been removed at this point, so EISDIR in the rows for "java" cannot
        // be blamed on an earlier row. A name of one part maps to the destination itself, and
        // neither a file nor a link may take that place.
        expect_failure(core::extract_tar_gz(build(c.entries), c.target, nullptr), c.message);
    }
    // The failed rows leave no trace beside the destination: the missing parent was not made, and
    // the link text was not taken for a name to create.
    expect_absent(work, {"gone", "elsewhere"});
}

TEST_F(Extract, TarSparseFileKeepsHoles) {
    // Holes only show on a file system that keeps them.
    fs::path probe = work / "probe";
    {
        int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // Gives the file a length of 8 MiB without writing data. A file system that keeps holes
        // then reports no blocks in use, and where blocks are reported the offsets checked below
        // would mean nothing.
        ASSERT_EQ(::ftruncate(fd, 8 << 20), 0);
        ::close(fd);
        struct stat st {};
        ::stat(probe.c_str(), &st);
        if (st.st_blocks != 0) GTEST_SKIP() << "the temporary file system fills holes";
    }
    // The data is two runs of 64 KiB, at 1 MiB and at 5 MiB. All borders are multiples of 64 KiB,
    // so they fall on block borders of common file systems and lseek can report them exactly.
    constexpr std::int64_t size = 8 << 20, first = 1 << 20, second = 5 << 20, region = 64 << 10;
    std::string data(size, '\0');
    std::fill_n(data.begin() + first, region, 'a');
    std::fill_n(data.begin() + second, region, 'b');
    ArchiveEntry sparse = file("top/sparse", data);
    // Tells the archive writer which ranges hold data; the ranges must match the two runs filled
    // in above, since the rest is recorded as holes.
    sparse.sparse_regions = {{first, region}, {second, region}};
    auto unpacked = core::extract_tar_gz(build({dir("top/"), sparse}), dest, nullptr);
    ASSERT_TRUE(unpacked) << unpacked.error().message;

    fs::path out = dest / "sparse";
    EXPECT_EQ(read_file(out), data);
    int fd = ::open(out.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The walk over data and holes goes 0 to 1048576 (data), to 1114112 (hole), to 5242880 (data),
    // to 5308416 (hole). After that there is no data, and lseek returns -1.
    EXPECT_EQ(::lseek(fd, 0, SEEK_DATA), first);
    EXPECT_EQ(::lseek(fd, first, SEEK_HOLE), first + region);
    EXPECT_EQ(::lseek(fd, first + region, SEEK_DATA), second);
    // A trailing hole, not written zeros.
    EXPECT_EQ(::lseek(fd, second + region, SEEK_HOLE), second + region);
    EXPECT_EQ(::lseek(fd, second + region, SEEK_DATA), -1);
    struct stat st {};
    ::fstat(fd, &st);
    ::close(fd);
    // The two runs take 128 KiB. The bound of 256 KiB leaves room for the file system's own blocks
    // but is far below the 8 MiB a file with written zeros would need.
    EXPECT_LT(st.st_blocks * 512, 4 * region);
}

TEST_F(Extract, TarTwiceReplacesFilesAndLinksAndKeepsExtras) {
    auto archive = build({
        dir("jre/"),
        dir("jre/bin/"),
        file("jre/bin/java", "java", 0755),
        symlink("jre/bin/link", "java"),
        hardlink("jre/bin/hard", "jre/bin/java"),
    });
    // The first run makes the state that the lines below spoil; the second has to restore it from
    // the same archive.
    ASSERT_TRUE(core::extract_tar_gz(archive, dest, nullptr));
    // Damage every kind of entry, and add what the archive does not know.
    write_file(dest / "bin/java", "tampered");
    // The link has to go first: writing to the path while it stands would go through it into
    // bin/java.
    fs::remove(dest / "bin/link");
    write_file(dest / "bin/link", "not a link");
    fs::remove(dest / "bin/hard");
    // A dangling link in the place of the hard link. Following it would create bin/elsewhere and
    // leave the link where it is.
    fs::create_symlink("elsewhere", dest / "bin/hard");
    write_file(dest / "bin/extra", "mine");
    fs::permissions(dest / "bin", fs::perms(0700));

    auto again = core::extract_tar_gz(archive, dest, nullptr);
    ASSERT_TRUE(again) << again.error().message;
    expect_tree(dest, {
                          {"bin", 'd', 0755},
                          {"bin/java", 'f', 0755, stamp, "java"},
                          {"bin/link", 'l', 0, stamp, "java"},
                          {"bin/hard", 'f', 0755, stamp, "java"},
                          {"bin/extra", 'f', 0, -1, "mine"},
                      });
    // The hard link must join the newly written java. Linked to the old file, it would be a
    // separate inode.
    EXPECT_TRUE(fs::equivalent(dest / "bin/java", dest / "bin/hard"));
}

TEST_F(Extract, TarHostileEntriesStayInside) {
    std::string abs_outside = outside.string();  // "/tmp/.../outside"
    // The rows show one rule from both sides. A link that is the last part of a name is replaced
    // by the entry, wherever it points. A link in an earlier part that leads outside stops the
    // unpacking, whether its text is absolute or climbs with "..".
    struct Case {
        std::string what;
        std::vector<ArchiveEntry> entries;
        std::string message;  // empty: succeeds
        // Checked for failing rows too: entries before the refused one have been unpacked and
        // stay, like the link "out" itself.
        std::vector<Expected> inside;
    } cases[] = {
        {"dot-dot entries are skipped",
         {dir("top/"), file("top/../../outside/victim", "pwned"), file("top/a/../../../x", "x"),
          file("../evil", "evil")},
         "",
         {{"evil", 'f', 0644, stamp, "evil"}}},
        {"absolute names land inside",
         {dir("/"), dir("/x/"), file("/x/abs", "abs")},
         "",
         {{"x/abs", 'f', 0644, stamp, "abs"}}},
        {"an absolute name of an outside file",
         {dir("top/"), file(abs_outside + "/victim", "pwned")},
         "failed to unpack `" + abs_outside + "/victim` into `" + (dest.string() + abs_outside) + "/victim`: " +
             core::os_message(ENOENT),
         {}},
        {"a file written through a link to an outside folder",
         {dir("top/"), symlink("top/out", abs_outside), file("top/out/victim", "pwned")},
         "the archive entry `top/out/victim` points outside the runtime folder",
         {{"out", 'l', 0, stamp, abs_outside}}},
        {"a file written through a relative link that climbs out",
         {dir("top/"), symlink("top/up", "../../outside"), file("top/up/victim", "pwned")},
         "the archive entry `top/up/victim` points outside the runtime folder",
         {{"up", 'l', 0, stamp, "../../outside"}}},
        {"a file entry over a link to an outside file replaces the link",
         {dir("top/"), symlink("top/v", abs_outside + "/victim"), file("top/v", "mine")},
         "",
         {{"v", 'f', 0644, stamp, "mine"}}},
        {"a directory under a link to an outside folder",
         {dir("top/"), symlink("top/out", abs_outside), dir("top/out/sub/"), file("top/out/sub/f", "pwned")},
         "the archive entry `top/out/sub/` points outside the runtime folder",
         {}},
        {"a directory entry on a link to an outside folder replaces the link",
         {dir("top/"), symlink("top/d", abs_outside + "/dir"), dir("top/d/", 0700), file("top/d/f", "mine")},
         "",
         {{"d", 'd', 0700}, {"d/f", 'f', 0644, stamp, "mine"}}},
        {"a link made through a link to an outside folder",
         {dir("top/"), symlink("top/out", abs_outside), symlink("top/out/new-link", "x")},
         "the archive entry `top/out/new-link` points outside the runtime folder",
         {}},
        {"a hard link to an outside file by dot-dot",
         {dir("top/"), hardlink("top/h", "top/../../outside/victim")},
         "the archive entry `top/h` points outside the runtime folder",
         {}},
        {"a hard link to an outside file by an absolute name",
         {dir("top/"), hardlink("top/h", abs_outside + "/victim")},
         core::os_message(ENOENT) + " when hard linking " + abs_outside + "/victim to " + (dest / "h").string(),
         {}},
        {"a hard link to an outside file through a link",
         {dir("top/"), symlink("top/out", abs_outside), hardlink("top/h", "top/out/victim")},
         "the archive entry `top/h` points outside the runtime folder",
         {}},
        {"a hard link into an outside folder through a link",
         {dir("top/"), file("top/f", "f"), symlink("top/out", abs_outside), hardlink("top/out/h", "top/f")},
         "the archive entry `top/out/h` points outside the runtime folder",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_dest();
        auto before = outside_state();
        auto unpacked = core::extract_tar_gz(build(c.entries), dest, nullptr);
        if (c.message.empty()) {
            EXPECT_TRUE(unpacked) << unpacked.error().message;
        } else {
            expect_failure(unpacked, c.message);
        }
        // Compared whether the row succeeds or fails, since a refusal that comes after the write
        // would still give the right message.
        EXPECT_EQ(outside_state(), before);
        expect_tree(dest, c.inside);
    }
}

// Rewrites the gzip stream's tar data with `edit`, using the gzip tool.
void regzip(const fs::path& from, const fs::path& to, const std::function<void(std::string&)>& edit) {
    fs::path tar = to.string() + ".tar";
    // The tar bytes are edited uncompressed and packed again, so the gzip layer of the result is
    // whole and the fault is found by the tar reader. A failing command ends just this helper.
    ASSERT_EQ(run_shell("gzip -dc " + shell_quote(from.string()) + " > " + shell_quote(tar.string())), 0);
    std::string bytes = read_file(tar);
    edit(bytes);
    write_file(tar, bytes);
    ASSERT_EQ(run_shell("gzip -c " + shell_quote(tar.string()) + " > " + shell_quote(to.string())), 0);
}

TEST_F(Extract, TarDamagedDataGivesTheReadersText) {
    // Several thousand distinct lines make both files large enough that a cut at half the archive
    // falls inside the data, and still compress well.
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + " of a compressible file\n";
    fs::path good = build({dir("top/"), file("top/a", text), file("top/b", text)});
    std::string bytes = read_file(good);
    // The tar layer's words are libarchive's; the gzip reader words its failures as libarchive does.
    std::vector<DamagedCase> cases = {
        {"gzip header damaged",
         [&](const fs::path& p) {
             std::string b = bytes;
             // The second of the two bytes by which gzip data is recognised. With it changed, the
             // data is no longer taken for gzip at all, hence the same message as for plain text.
             b[1] = 'x';
             write_file(p, b);
         },
         "Unrecognized archive format"},
        {"gzip stream cut short",
         [&](const fs::path& p) { write_file(p, bytes.substr(0, bytes.size() / 2)); },
         "truncated gzip input"},
        {"tar data cut short",
         [&](const fs::path& p) { regzip(good, p, [](std::string& tar) { tar.resize(512 + 3000); }); },
         "Truncated tar archive"},
        {"tar header checksum wrong",
         [&](const fs::path& p) {
             regzip(good, p, [&](std::string& tar) {
                 // The name is the first field of a tar header, so the match is the header of the
                 // second file. Changing its fifth character makes "top/c", a valid name, but the
                 // sum of the header bytes is then one higher than the recorded checksum.
                 std::size_t second = tar.find("top/b");
                 tar[second + 4] = 'c';
             });
         },
         "Damaged tar archive"},
        {"not an archive at all",
         [&](const fs::path& p) { write_file(p, "hello"); },
         "Unrecognized archive format"},
    };
    // The expected texts are the same for each inflater, so a difference in wording between them
    // fails here.
    for (core::Inflater inflater : core::built_in_inflaters()) {
        SCOPED_TRACE(core::inflater_name(inflater));
        expect_damaged(tar_gz_with(inflater), cases, "damaged.tar.gz");
    }
}

TEST_F(Extract, TarProgressCountsCompressedBytes) {
    // Noise keeps the archive large enough for many reads; zeros make the
    // unpacked size far larger than the archive's.
    std::string noise(6 << 20, '\0');
    // A xorshift generator with a fixed start, so the noise is the same on every run. The start
    // must not be 0, from which the shifts would produce nothing but zeros.
    std::uint64_t x = 88172645463325252ull;
    for (char& c : noise) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
    }
    // The content adds up to 30 MiB, but the zeros nearly vanish in the archive. A count of
    // unpacked bytes would therefore overshoot the total, which is the archive's size on disk.
    fs::path archive = build({dir("top/"), file("top/noise", noise), file("top/zeros", std::string(24 << 20, '\0'))});
    auto sink = std::make_shared<RecordingSink>();
    ASSERT_TRUE(core::extract_tar_gz(archive, dest, sink));
    auto events = progress_events(*sink);
    ASSERT_FALSE(events.empty());
    std::uint64_t size = fs::file_size(archive);
    std::uint64_t previous = 0;
    for (const auto& e : events) {
        EXPECT_EQ(e.total, size);
        // Equal values in a row are allowed here, unlike for zip, where each event has to be
        // higher than the last.
        EXPECT_GE(e.processed, previous);
        previous = e.processed;
    }
    // The last event may fall short of the full size, so there is an upper bound here instead of
    // an equality.
    EXPECT_LE(events.back().processed, size);
    // The 6 MiB of noise cannot have been unpacked from less.
    EXPECT_GT(events.back().processed, noise.size());
}

// ---------------------------------------------------------------- zip

TEST_F(Extract, ZipUnpacksWithModesAndMapping) {
    auto archive = build_zip({
        dir("jre-25/"),
        file("jre-25/bin/java", "java", 0750),
        file("jre-25/lib/modules", "modules", 0600),
        file("jre-25/lib/server/libjvm.so", "jvm", 0755),
        symlink("jre-25/legal/LICENSE", "../java.base/LICENSE"),
        file("..\\evil", "evil", 0644),
        file("/abs/x", "x", 0644),
        file("top.txt", "top", 0640),
    });
    auto unpacked = core::extract_zip(archive, dest, nullptr);
    ASSERT_TRUE(unpacked) << unpacked.error().message;
    // Compared with tar, the zip's link entry comes out as a regular file holding the link text,
    // and the entry "jre-25/" is a folder of that name, not the destination. Times are left
    // unchecked.
    expect_tree(dest, {
                          {"jre-25", 'd'},
                          {"bin/java", 'f', 0750, -1, "java"},
                          {"lib/modules", 'f', 0600, -1, "modules"},
                          {"lib/server/libjvm.so", 'f', 0755, -1, "jvm"},
                          {"legal/LICENSE", 'f', 0, -1, "../java.base/LICENSE"},
                          {"evil", 'f', 0644, -1, "evil"},
                          {"x", 'f', 0644, -1, "x"},
                          {"top.txt", 'f', 0640, -1, "top"},
                      });
    // The files below "jre-25/" lost that part of their names, so the folder made for the bare
    // entry stays empty.
    EXPECT_TRUE(fs::is_empty(dest / "jre-25"));
    expect_absent(dest, {"abs", "bin/jre-25", "..\\evil"});
    EXPECT_EQ(outside_state().count("evil"), 0u);
}

TEST_F(Extract, ZipModesOnlyFromUnixHosts) {
    auto archive = build_zip({file("top/bin/java", "java", 0700), dir("top/lib/", 0700)});
    std::string bytes = read_file(archive);
    // The two bytes at 4 in a central record give the version that made it, and the upper one
    // names the host system. For a host that is not Unix the stored mode bits have no meaning and
    // must be ignored.
    for (std::size_t at : zip_headers(bytes).central) bytes[at + 5] = 0;  // made by MS-DOS
    write_file(archive, bytes);
    // A process can read its umask only by setting one, so it is set to an arbitrary value and put
    // back at once.
    mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_TRUE(core::extract_zip(archive, dest, nullptr));
    // The 0700 in the entries must not show. With a umask of 022, the file gets 0666 & ~022 = 0644
    // and the folder 0777 & ~022 = 0755.
    expect_tree(dest, {{"bin/java", 'f', 0666 & ~mask, -1, "java"}, {"lib", 'd', 0777 & ~mask}});
}

TEST_F(Extract, ZipFromInfoZipTool) {
    fs::path tree = root / "tree";
    fs::create_directories(tree / "jre/bin");
    write_file(tree / "jre/bin/java", "java");
    fs::permissions(tree / "jre/bin/java", fs::perms(0755));
    write_file(tree / "jre/release", "JAVA_VERSION=25");
    // An unusual mode, which default permissions would hardly produce by chance.
    fs::permissions(tree / "jre/release", fs::perms(0604));
    fs::create_symlink("bin/java", tree / "jre/java-link");
    fs::path archive = archives / "infozip.zip";
    // Run from inside the tree so that the names in the archive start with "jre". The -y stores
    // the link as a link; unpacking still has to give a regular file with the text "bin/java".
    ASSERT_EQ(run_shell("cd " + shell_quote(tree.string()) + " && zip -q -r -y " + shell_quote(archive.string()) +
                        " jre"),
              0)
        << "needs the zip tool";
    ASSERT_TRUE(core::extract_zip(archive, dest, nullptr));
    expect_tree(dest, {{"bin/java", 'f', 0755, -1, "java"},
                       {"release", 'f', 0604, -1, "JAVA_VERSION=25"},
                       {"java-link", 'f', 0, -1, "bin/java"}});
}

TEST_F(Extract, ZipTwiceReplacesFilesAndKeepsExtras) {
    // No entry names top/bin, so this also relies on unpacking a zip to make the folders a file
    // needs, which tar does not do.
    auto archive = build_zip({file("top/bin/java", "java", 0755)});
    ASSERT_TRUE(core::extract_zip(archive, dest, nullptr));
    // Longer than the four bytes of the archive's file, so a rewrite in place without truncation
    // would leave a visible tail.
    write_file(dest / "bin/java", "a much longer file than the archive's");
    write_file(dest / "bin/extra", "mine");
    // Held open, the old file keeps its inode and its contents.
    int old = ::open((dest / "bin/java").c_str(), O_RDONLY);
    ASSERT_GE(old, 0);
    struct stat before {};
    ASSERT_EQ(::fstat(old, &before), 0);
    ASSERT_TRUE(core::extract_zip(archive, dest, nullptr));
    expect_tree(dest, {{"bin/java", 'f', 0755, -1, "java"}, {"bin/extra", 'f', 0, -1, "mine"}});
    struct stat after {};
    ASSERT_EQ(::stat((dest / "bin/java").c_str(), &after), 0);
    // The comparison is sound because the old file is still open: its inode cannot be freed and
    // handed to the new file in the meantime.
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file, not the old one rewritten";
    char text[64] = {};
    // The buffer is larger than the text and filled with zeros, so the bytes read are already
    // terminated for the string comparison below.
    EXPECT_EQ(::pread(old, text, sizeof text, 0), static_cast<ssize_t>(before.st_size));
    EXPECT_EQ(std::string(text), "a much longer file than the archive's");
    ::close(old);
}

TEST_F(Extract, ZipNeverWritesThroughLinksOut) {
    // One archive serves all rows; the link placed in the destination decides the outcome. Where
    // the link is not "out", that folder is made in the ordinary way and unpacking reaches the
    // later entries.
    auto archive = build_zip({file("top/out/victim", "pwned"), file("top/v", "mine"), dir("top/d/", 0700)});
    struct Case {
        std::string what;
        std::string link;  // placed in the destination before unpacking
        std::string target;
        std::string message;  // empty: succeeds
    } cases[] = {
        {"a folder link", "out", outside.string(), "the archive entry `top/out/victim` points outside the runtime folder"},
        {"a climbing folder link", "out", "../../outside",
         "the archive entry `top/out/victim` points outside the runtime folder"},
        {"a file link is replaced, not written through", "v", (outside / "victim").string(), ""},
        {"a folder entry's link is replaced by the folder", "d", (outside / "dir").string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_dest();
        // The destination holds nothing but the link, as an older or altered installation might.
        fs::create_directories(dest);
        fs::create_symlink(c.target, dest / c.link);
        auto before = outside_state();
        auto unpacked = core::extract_zip(archive, dest, nullptr);
        if (c.message.empty()) {
            ASSERT_TRUE(unpacked) << unpacked.error().message;
            if (c.link == "d") {
                expect_tree(dest, {{"d", 'd', 0700}});
            } else {
                expect_tree(dest, {{c.link, 'f', 0, -1, "mine"}});
            }
        } else {
            expect_failure(unpacked, c.message);
        }
        EXPECT_EQ(outside_state(), before);
    }
}

TEST_F(Extract, ZipFailures) {
    std::vector<ArchiveEntry> entries = {dir("top/"), file("top/bin/java", std::string(5000, 'j'), 0755)};
    fs::path plain = build_zip(entries, "plain.zip");
    std::string bytes = read_file(plain);
    ZipHeaders headers = zip_headers(bytes);
    auto patched = [&](const std::function<void(std::string&)>& edit) {
        // The edit is captured by value because the parameter is gone once patched returns, while
        // the row calls the result later. The good bytes are captured by reference and stay
        // unchanged, since each call edits its own copy.
        return [&, edit](const fs::path& p) {
            std::string b = bytes;
            edit(b);
            write_file(p, b);
        };
    };
    // The folder "top/" is entry 0, so the file is entry 1 in both lists of headers.
    std::size_t java = 1;  // the file entry's index
    // The data starts after the 30 fixed bytes of the local header, the name and the extra field,
    // whose lengths stand at 26 and 28. With the 12 characters of "top/bin/java" and no extra
    // field that is 42 bytes past the header.
    std::size_t data = headers.local[java] + 30 + le(bytes, headers.local[java] + 26, 2) +
                       le(bytes, headers.local[java] + 28, 2);
    std::vector<DamagedCase> cases = {
        {"encrypted by libarchive",
         [&](const fs::path& p) {
             fs::copy_file(build(entries, {ArchiveFormat::zip, "secret"}, "enc.zip"), p,
                           fs::copy_options::overwrite_existing);
         },
         "unsupported Zip archive: Password required to decrypt file"},
        {"encrypted by the zip tool",
         [&](const fs::path& p) {
             fs::path tree = root / "enc-tree";
             fs::create_directories(tree / "top");
             write_file(tree / "top/secret", "secret data");
             // The zip tool adds to an archive that already exists, so the file left by the row
             // before has to go first.
             fs::remove(p);
             ASSERT_EQ(run_shell("cd " + shell_quote(tree.string()) + " && zip -q -r -P pw " +
                                 shell_quote(p.string()) + " top"),
                       0);
         },
         "unsupported Zip archive: Password required to decrypt file"},
        {"imploded entry",
         patched([&](std::string& b) {
             // The compression method is at byte 8 of the local header and at byte 10 of the
             // central record. Both are set to 6, the number for imploding, so that the two agree
             // and the unsupported method is the fault.
             b[headers.local[java] + 8] = 6;
             b[headers.central[java] + 10] = 6;
         }),
         "unsupported Zip archive: Compression method not supported"},
        {"central directory zeroed, end record still announcing entries",
         patched([&](std::string& b) {
             // Wipes the records but leaves the end record, whose count and offset still promise
             // them.
             std::fill(b.begin() + static_cast<long>(headers.central[0]), b.begin() + static_cast<long>(headers.end_record), '\0');
         }),
         "invalid Zip archive: "},
        {"end record announcing more entries than the directory holds",
         patched([&](std::string& b) {
             // The count is stored twice, for this disk and for the whole archive. The directory
             // holds two records, and both counts now say three.
             b[headers.end_record + 8] = 3;
             b[headers.end_record + 10] = 3;
         }),
         "invalid Zip archive: "},
        {"stored data with one byte flipped",
         [&](const fs::path& p) {
             auto written = testsupport::write_raw_zip(p, {{"top/a", "", std::string(3000, 'a')}});
             ASSERT_TRUE(written);
             std::string b = read_file(p);
             // Past the 30 header bytes and the 5 of "top/a", this is byte 1500 of 3000. Stored
             // data has no structure that could break, so the checksum alone gives the change
             // away.
             b[30 + 5 + 1500] = 'b';
             write_file(p, b);
         },
         "invalid Zip archive: "},
        {"local header damaged", patched([&](std::string& b) { b[headers.local[java]] = 'X'; }),
         "invalid Zip archive: "},
        {"compressed data damaged", patched([&](std::string& b) { b[data + 2] ^= 0x5a; }), "invalid Zip archive: "},
        {"central directory cut off", patched([&](std::string& b) { b.resize(headers.central[0] + 10); }),
         "invalid Zip archive: "},
        {"not a zip", [&](const fs::path& p) { write_file(p, "hello, not a zip"); }, "invalid Zip archive: "},
    };
    expect_damaged(core::extract_zip, cases, "damaged.zip");
}

TEST_F(Extract, ZipProgressCountsEntries) {
    std::vector<ArchiveEntry> entries = {dir("top/")};
    // The files have 0, 100 and so on up to 3900 bytes. With the folder that makes 41 entries, the
    // empty file f0 among them, and each has to count.
    for (int i = 0; i < 40; ++i) entries.push_back(file("top/f" + std::to_string(i), std::string(i * 100, 'x')));
    struct Case {
        std::string what;
        std::vector<ArchiveEntry> entries;
        ArchiveOptions options;
        bool counts_in_zip64_only;
    } cases[] = {
        {"plain", entries, {ArchiveFormat::zip}, false},
        {"zip64 end record", entries, {ArchiveFormat::zip, {}, true}, true},
        {"empty", {}, {ArchiveFormat::zip}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_dest();
        fs::path archive = build(c.entries, c.options);
        if (c.counts_in_zip64_only) {
            // The classic end record may defer its counts to the zip64 one.
            std::string bytes = read_file(archive);
            std::size_t end = zip_headers(bytes).end_record;
            // Bytes 8 to 11 of the end record are its two 16-bit entry counts. A value of 0xffff
            // says that the true count is in the zip64 record; a reader that took it literally
            // would report a total of 65535 instead of 41.
            for (int i = 8; i < 12; ++i) bytes[end + i] = '\xff';
            write_file(archive, bytes);
        }
        auto sink = std::make_shared<RecordingSink>();
        auto unpacked = core::extract_zip(archive, dest, sink);
        ASSERT_TRUE(unpacked) << unpacked.error().message;
        auto events = progress_events(*sink);
        // An archive without entries unpacks successfully and reports nothing, not even an event
        // of 0 out of 0.
        if (c.entries.empty()) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().processed, 1u);
        EXPECT_EQ(events.back().processed, c.entries.size());
        std::uint64_t previous = 0;
        for (const auto& e : events) {
            EXPECT_EQ(e.total, c.entries.size());
            // Strictly rising: no entry may be reported twice. With a first value of 1 and a last
            // value equal to the total, the count also starts and ends where it should.
            EXPECT_GT(e.processed, previous);
            previous = e.processed;
        }
    }
}

struct FormatRow {
    std::string what;
    ArchiveFormat format;
    Extractor extract;
};

// For tests of behaviour both formats share. The table is filled while the program starts, so
// default_inflater() must not depend on anything a test sets up.
const FormatRow format_rows[] = {
    {"tar.gz", ArchiveFormat::tar_gz, tar_gz_with(core::default_inflater())},
    {"zip", ArchiveFormat::zip, core::extract_zip},
};

// ---------------------------------------------------------------- limits and bombs

TEST_F(Extract, ZipBombsAreRefusedWithAlmostNothingWritten) {
    using testsupport::RawZipRecord;
    // 64 central records all pointing at one 4 MiB deflate entry.
    std::string four_mib(4 << 20, 'a');
    std::vector<RawZipRecord> shared = {{"top/f0", "", four_mib, 8, raw_deflate(four_mib.size(), 'a')}};
    // The last value makes the record share the data of record 0, so one short stream is listed 64
    // times. By the directory's figures that is 64 times 4 MiB, or 256 MiB, from an archive of
    // less than 64 KiB.
    for (int i = 1; i < 64; ++i) shared.push_back({"top/f" + std::to_string(i), "", four_mib, 8, shared[0].stored, 0100644, 0});
    // 256 MiB of zeros declared as a 5-byte file.
    RawZipRecord bomb{"top/bomb", "", "hello", 8, raw_deflate(std::size_t{256} << 20, '\0')};
    // The next entry's local header and data hidden in a stored entry's data,
    // the central record pointing inside it.
    RawZipRecord inner{"top/inner", "", std::string(20000, 'i')};
    fs::path inner_only = archives / "inner.zip";
    ASSERT_TRUE(testsupport::write_raw_zip(inner_only, {inner}));
    std::string inner_bytes = read_file(inner_only);
    // All bytes before the first central record: the local header, the name and the data of
    // "top/inner". Stored as the data of another entry, they look like a complete entry of their
    // own.
    std::string inner_local = inner_bytes.substr(0, zip_headers(inner_bytes).central.front());
    RawZipRecord outer{"top/outer", "", inner_local};

    struct Case {
        std::string what;
        std::vector<RawZipRecord> records;
        std::function<void(std::string&)> edit;  // on the written archive's bytes
        std::string message;
        // Shows that the archive is small for what it would unpack to, so that a refusal cannot
        // rest on the size of the file.
        std::size_t max_archive_size;
    } cases[] = {
        {"64 records share one entry's data", shared, nullptr, "invalid Zip archive: Entries top/f0 and top/f1 overlap",
         64 << 10},
        {"a 5-byte entry inflating to 256 MiB", {bomb}, nullptr, "invalid Zip archive: Size mismatch in top/bomb",
         300 << 10},
        {"an entry hidden inside another one's data",
         {outer, inner},
         [](std::string& bytes) {
             // The second record's offset: inside the first entry's data.
             ZipHeaders headers = zip_headers(bytes);
             // The first entry's data starts after 30 header bytes and the 9 characters of
             // "top/outer", at 39. That is where the hidden copy of the second entry's local
             // header begins.
             std::uint32_t inside = static_cast<std::uint32_t>(30 + std::string("top/outer").size());
             // Byte 42 of the central record is the offset of the local header, lowest byte first,
             // so 39 is written as 39, 0, 0, 0. The record then points into the first entry, where
             // it finds a valid header.
             for (int i = 0; i < 4; ++i) bytes[headers.central[1] + 42 + i] = static_cast<char>(inside >> (8 * i));
         },
         "invalid Zip archive: Entries top/outer and top/inner overlap", 64 << 10},
        {"an entry's data running into the central directory",
         {{"top/a", "", std::string(1000, 'a')}},
         [](std::string& bytes) {
             ZipHeaders headers = zip_headers(bytes);
             // The data really has 1000 bytes and the directory follows it, so 1040 claims the
             // first 40 bytes of the directory too.
             std::uint32_t size = 1000 + 40;
             // Both sizes are changed in both headers. They then agree with each other, and the
             // overlap is left as the fault to be reported.
             for (std::size_t at : {headers.central[0] + 20, headers.central[0] + 24, headers.local[0] + 18,
                                    headers.local[0] + 22}) {
                 for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(size >> (8 * i));
             }
         },
         "invalid Zip archive: Entry top/a overlaps the central directory", 64 << 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_dest();
        fs::path archive = archives / "bomb.zip";
        ASSERT_TRUE(testsupport::write_raw_zip(archive, c.records));
        if (c.edit) {
            std::string bytes = read_file(archive);
            c.edit(bytes);
            write_file(archive, bytes);
        }
        EXPECT_LT(fs::file_size(archive), c.max_archive_size);
        expect_failure(core::extract_zip(archive, dest, nullptr), c.message);
        // The message alone would also come after gigabytes had been written; this shows that the
        // refusal came early.
        EXPECT_LT(disk_usage(dest), 64u << 10) << "written before the refusal";
    }
}

TEST_F(Extract, LimitsOnEntriesAndSizeAreKept) {
    // Five entries, 1000 bytes.
    std::vector<ArchiveEntry> entries = {dir("top/")};
    // The folder counts as an entry and has no size: 1 + 4 = 5 entries and 4 times 250 = 1000
    // bytes, which are the limits of the first row.
    for (int i = 0; i < 4; ++i) entries.push_back(file("top/f" + std::to_string(i), std::string(250, 'x')));
    const std::string too_many = "the archive holds more than 4 entries, the limit for a runtime";
    const std::string too_large = "the archive unpacks to more than 999 bytes, the limit for a runtime";
    struct Case {
        std::string what;
        // Given as bytes first and entries second. Reaching a limit is allowed; the rows one below
        // it must fail.
        core::ExtractLimits limits;
        std::string message;  // empty: succeeds
    } cases[] = {
        {"exactly at both limits", {1000, 5}, ""},
        {"one byte over", {999, 5}, too_large},
        {"one entry over", {1000, 4}, too_many},
    };
    for (const auto& row : format_rows) {
        for (const auto& c : cases) {
            SCOPED_TRACE(row.what + ": " + c.what);
            reset_dest();
            fs::path archive = build(entries, {row.format});
            auto unpacked = row.extract(archive, dest, nullptr, {c.limits});
            if (c.message.empty()) {
                ASSERT_TRUE(unpacked) << unpacked.error().message;
                // The last file is there, so neither limit stopped the archive that meets both
                // exactly.
                expect_tree(dest, {{"f3", 'f', 0644, -1, std::string(250, 'x')}});
                continue;
            }
            expect_failure(unpacked, c.message);
            // Refused before the entry past the limit is written; a zip before anything.
            expect_absent(dest, {"f3"});
            if (row.format == ArchiveFormat::zip) {
                // A zip lists all entries and sizes in its directory, so the limits are checked
                // before the destination is made. A tar shows its entries one by one, and those
                // before the limit have been written by then.
                EXPECT_FALSE(fs::exists(dest));
            }
        }
    }

    // One large tar entry is refused by its header, before a byte of it is written.
    reset_dest();
    fs::path large = build({dir("top/"), file("top/zeros", std::string(32 << 20, '\0'))});
    // The limit is 1 MiB against a file of 32 MiB. The 100 entries allowed are far from reached,
    // so the size decides.
    expect_failure(core::extract_tar_gz(large, dest, nullptr, {{1 << 20, 100}}),
                   "the archive unpacks to more than 1048576 bytes, the limit for a runtime");
    expect_absent(dest, {"zeros"});
}

// ---------------------------------------------------------------- what stands on disk

// An entry of another type than the place holds, in a re-installation over an
// older runtime: the old thing goes, never followed.
TEST_F(Extract, EntriesReplaceWhatStandsThereWhateverItsType) {
    std::string abs_outside = outside.string();
    struct Case {
        std::string what;
        // The two formats are given separately so that a zip can also be unpacked over what a
        // tar.gz left, links included.
        ArchiveFormat old_format;
        std::vector<ArchiveEntry> old_entries;
        ArchiveFormat new_format;
        std::vector<ArchiveEntry> new_entries;
        std::vector<Expected> expected;
        // Places that would exist if an entry had been written through the old thing. In the first
        // row, "legal-data/B" would be there if "legal" had stayed a link.
        std::vector<std::string> absent;
    } cases[] = {
        {"a link becomes a folder",
         ArchiveFormat::tar_gz,
         {dir("top/"), dir("top/legal-data/"), file("top/legal-data/A", "a"), symlink("top/legal", "legal-data")},
         ArchiveFormat::tar_gz,
         {dir("top/"), dir("top/legal/", 0555), file("top/legal/B", "b")},
         {{"legal", 'd', 0555}, {"legal/B", 'f', 0644, stamp, "b"}, {"legal-data/A", 'f', 0644, stamp, "a"}},
         {"legal-data/B"}},
        {"a link out becomes a folder",
         ArchiveFormat::tar_gz,
         {dir("top/"), symlink("top/legal", abs_outside + "/dir")},
         ArchiveFormat::tar_gz,
         {dir("top/"), dir("top/legal/"), file("top/legal/B", "b")},
         {{"legal", 'd', 0755}, {"legal/B", 'f', 0644, stamp, "b"}},
         {}},
        {"a file becomes a folder",
         ArchiveFormat::tar_gz,
         {dir("top/"), dir("top/lib/"), file("top/lib/thing", "old")},
         ArchiveFormat::tar_gz,
         {dir("top/"), dir("top/lib/"), dir("top/lib/thing/"), file("top/lib/thing/x", "x")},
         {{"lib/thing", 'd', 0755}, {"lib/thing/x", 'f', 0644, stamp, "x"}},
         {}},
        {"a folder with a read-only one and a link out inside becomes a file",
         ArchiveFormat::tar_gz,
         {dir("top/"), dir("top/conf/"), dir("top/conf/sub/", 0555), file("top/conf/sub/a", "a", 0444),
          symlink("top/conf/out", abs_outside), symlink("top/conf/victim", abs_outside + "/victim")},
         ArchiveFormat::tar_gz,
         {dir("top/"), file("top/conf", "now a file")},
         {{"conf", 'f', 0644, stamp, "now a file"}},
         {}},
        {"a folder becomes a link",
         ArchiveFormat::tar_gz,
         {dir("top/"), dir("top/man/"), file("top/man/x", "x")},
         ArchiveFormat::tar_gz,
         {dir("top/"), dir("top/share/"), symlink("top/man", "share")},
         {{"man", 'l', 0, stamp, "share"}},
         {"share/x"}},
        {"a folder becomes a hard link",
         ArchiveFormat::tar_gz,
         {dir("top/"), dir("top/h/"), file("top/h/x", "x")},
         ArchiveFormat::tar_gz,
         {dir("top/"), file("top/f", "f"), hardlink("top/h", "top/f")},
         {{"h", 'f', 0644, stamp, "f"}},
         {}},
        {"zip: a file becomes a folder",
         ArchiveFormat::zip,
         {file("top/lib/thing", "old")},
         ArchiveFormat::zip,
         {dir("top/lib/thing/", 0700), file("top/lib/thing/x", "x")},
         {{"lib/thing", 'd', 0700}, {"lib/thing/x", 'f', 0644, -1, "x"}},
         {}},
        {"zip: a file in the way of a file's folder",
         ArchiveFormat::zip,
         {file("top/lib/thing", "old")},
         ArchiveFormat::zip,
         {file("top/lib/thing/x", "x")},
         {{"lib/thing", 'd'}, {"lib/thing/x", 'f', 0644, -1, "x"}},
         {}},
        {"zip: a folder with a read-only one inside becomes a file",
         ArchiveFormat::zip,
         {dir("top/conf/"), dir("top/conf/sub/", 0555), file("top/conf/sub/a", "a", 0444)},
         ArchiveFormat::zip,
         {file("top/conf", "now a file")},
         {{"conf", 'f', 0644, -1, "now a file"}},
         {}},
        {"zip over tar.gz: a link becomes a folder",
         ArchiveFormat::tar_gz,
         {dir("top/"), dir("top/legal-data/"), file("top/legal-data/A", "a"), symlink("top/legal", "legal-data")},
         ArchiveFormat::zip,
         {dir("top/legal/"), file("top/legal/B", "b")},
         {{"legal", 'd', 0755}, {"legal/B", 'f', 0644, -1, "b"}, {"legal-data/A", 'f', 0644, stamp, "a"}},
         {"legal-data/B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_dest();
        fs::create_directories(dest);
        // The archives get the names "old" and "new", so the second does not overwrite the first
        // and a failing row can be told apart by its file.
        auto extract_with = [&](ArchiveFormat format, const std::vector<ArchiveEntry>& entries, const std::string& name) {
            fs::path archive = build(entries, {format}, name);
            return format == ArchiveFormat::zip ? core::extract_zip(archive, dest, nullptr)
                                                : core::extract_tar_gz(archive, dest, nullptr);
        };
        auto first = extract_with(c.old_format, c.old_entries, "old");
        ASSERT_TRUE(first) << first.error().message;
        auto before = outside_state();
        auto again = extract_with(c.new_format, c.new_entries, "new");
        ASSERT_TRUE(again) << again.error().message;
        expect_tree(dest, c.expected);
        expect_absent(dest, c.absent);
        // Matters most for the folder that holds links to the outside: deleting it must remove the
        // links and not what they point to.
        EXPECT_EQ(outside_state(), before);
    }
}

// The destination and the folders named for later writing stay the owner's to
// write in, whatever mode the archive gives them; others keep theirs.
TEST_F(Extract, DestinationAndLaterFoldersStayWritable) {
    // The first part leaves the limits at their defaults, and the second names the folders written
    // to later. They need not be in the archive: "bin/server" is not, and its parent "bin" must
    // still end up writable.
    const core::ExtractOptions options{{}, {"lib/server", "bin/server"}};
    struct Case {
        std::string what;
        // Called when the row runs, because the archive can be written only after SetUp has made
        // the folders and an earlier row may use the same file.
        std::function<fs::path()> make;
        Extractor extract;
        std::vector<Expected> expected;
    } cases[] = {
        {"tar.gz with a read-only top folder and lib/server",
         [&] {
             return build({dir("jre/", 0555), dir("jre/lib/", 0555), dir("jre/lib/server/", 0500),
                           file("jre/lib/server/libjvm.so", "jvm"), dir("jre/legal/", 0555), dir("jre/bin/", 0555)});
         },
         tar_gz_with(core::default_inflater()),
         {{"", 'd', 0755}, {"lib", 'd', 0755}, {"lib/server", 'd', 0700}, {"legal", 'd', 0555}, {"bin", 'd', 0755}}},
        {"zip with a \"/\" entry of mode 0555",
         [&] {
             fs::path archive = archives / "slash.zip";
             // Modes here are given with the folder type bits, 040000, on top of 0555. The name
             // "/" has no parts left after mapping and so stands for the destination itself.
             EXPECT_TRUE(testsupport::write_raw_zip(
                 archive, {{"/", "", "", 0, "", 040555}, {"jre/lib/", "", "", 0, "", 040555}, {"jre/lib/x", "", "x"}}));
             return archive;
         },
         core::extract_zip,
         {{"", 'd', 0755}, {"lib", 'd', 0755}, {"lib/x", 'f', 0644, -1, "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_dest();
        fs::create_directories(work);
        auto unpacked = c.extract(c.make(), dest, nullptr, options);
        ASSERT_TRUE(unpacked) << unpacked.error().message;
        // Adding the owner's write bit turns 0555 into 0755 and 0500 into 0700. It goes to the
        // destination, to "lib/server", and to the parents "lib" and "bin"; "legal" is not on the
        // way to a named folder and keeps 0555.
        expect_tree(dest, c.expected);
        // What the installation writes next: its marker and the class-data archive.
        write_file(dest / "marker", "");
        write_file(dest / "lib/server-made-later", "");
        // write_file reports no error, so a folder that refused the write shows up here.
        EXPECT_TRUE(fs::exists(dest / "marker"));
        EXPECT_TRUE(fs::exists(dest / "lib/server-made-later"));
    }
}

// ---------------------------------------------------------------- resolution

// Both resolvers, the kernel's and the one systems without openat2 get,
// must give the same answers.
TEST_F(Extract, OpeningBeneathNeverLeaves) {
    fs::create_directories(dest / "in/sub");
    write_file(dest / "in/sub/file", "inside");
    fs::create_symlink("in/sub", dest / "rel-in");
    fs::create_symlink("../../outside", dest / "rel-out");
    // Together with the next link this fixes a rule: a link with absolute text is refused with
    // EXDEV wherever it leads, even back into the tree, since following it means leaving the
    // starting folder.
    fs::create_symlink(outside, dest / "abs-out");
    fs::create_symlink(dest / "in", dest / "abs-in");
    fs::create_symlink("sub/file", dest / "in/file-link");
    // A link to a link: "../rel-in" leads to "in/sub". Resolving has to restart from the right
    // folder after each of them.
    fs::create_symlink("../rel-in", dest / "in/up-and-over");
    fs::create_symlink("..", dest / "in/parent");
    fs::create_symlink(".", dest / "in/self");
    fs::create_symlink("loop-b", dest / "loop-a");
    fs::create_symlink("loop-a", dest / "loop-b");
    // Read from in/sub, the three steps lead to in, to the destination and then above it. The
    // first two are allowed, and the third must be refused.
    fs::create_symlink("../../..", dest / "in/sub/climb");
    struct Case {
        std::string rel;
        int err;  // 0: opens the file holding "inside"
    } cases[] = {
        {"in/sub/file", 0},
        {"rel-in/file", 0},
        {"in/file-link", 0},
        {"in/up-and-over/file", 0},
        {"in/parent/in/sub/file", 0},
        {"in/self/self/sub/file", 0},
        {"in/sub/../sub/file", 0},
        {"abs-in/sub/file", EXDEV},
        {"../outside/victim", EXDEV},
        {"in/../../outside/victim", EXDEV},
        {"rel-out/victim", EXDEV},
        {"abs-out/victim", EXDEV},
        {"in/sub/climb/outside/victim", EXDEV},
        {"in/parent/../outside/victim", EXDEV},
        {"loop-a/x", ELOOP},
        {"loop-a", ELOOP},
        {"/proc/self/root" + outside.string() + "/victim", EXDEV},
        {"in/none", ENOENT},
        {"in/sub/file/x", ENOTDIR},
    };
    // Both resolvers start from this one descriptor, so the names in the table are relative to the
    // destination and not to the working directory.
    int root_fd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(root_fd, 0);
    for (auto resolver : {core::Resolver::beneath, core::Resolver::walk}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.rel + (resolver == core::Resolver::walk ? " (walk)" : " (beneath)"));
            auto opened = core::open_beneath(root_fd, c.rel, O_RDONLY, 0, resolver);
            if (c.err == 0) {
                ASSERT_TRUE(opened) << core::os_message(opened.error());
                char buf[16] = {};
                // The buffer is larger than the file, so 6 is the whole length of "inside". The
                // longer or shorter text of another file would give another number.
                EXPECT_EQ(::read(opened->get(), buf, sizeof buf), 6);
            } else {
                ASSERT_FALSE(opened);
                EXPECT_EQ(opened.error(), c.err) << core::os_message(opened.error());
            }
        }
        // Not following the last link: the link itself is refused, as the kernel does.
        auto last = core::open_beneath(root_fd, "in/file-link", O_RDONLY | O_NOFOLLOW, 0, resolver);
        ASSERT_FALSE(last);
        EXPECT_EQ(last.error(), ELOOP);
    }
    ::close(root_fd);
}

// ---------------------------------------------------------------- re-installation and faults


// A vendor's runtime with read-only notices; `version` changes every file.
std::vector<ArchiveEntry> read_only_runtime(const std::string& version) {
    // Read-only folders come before the entries that go into them, and "deeper" lies two such
    // folders down. Setting their modes at once would keep an ordinary user from creating the next
    // file, so the modes have to wait until the contents are written.
    return {
        dir("jre/"),
        dir("jre/bin/"),
        file("jre/bin/java", "java " + version, 0755),
        dir("jre/legal/", 0555),
        dir("jre/legal/java.base/", 0555),
        file("jre/legal/java.base/LICENSE", "license " + version, 0444),
        dir("jre/legal/java.base/deeper/", 0500),
        file("jre/legal/java.base/deeper/NOTICE", "notice " + version, 0444),
        file("jre/release", "release " + version, 0444),
    };
}

TEST_F(Extract, ReadOnlyFoldersInstallAndReinstall) {
    for (const auto& row : format_rows) {
        SCOPED_TRACE(row.what);
        reset_dest();
        if (row.format == ArchiveFormat::zip) fs::create_directories(dest);
        // The second round runs without clearing the destination. It must replace files of mode
        // 0444 inside folders of mode 0555 and leave both with the same modes as before.
        for (std::string version : {"1", "2"}) {
            SCOPED_TRACE("version " + version);
            auto unpacked = row.extract(build(read_only_runtime(version), {row.format}), dest, nullptr);
            ASSERT_TRUE(unpacked) << unpacked.error().message;
            expect_tree(dest, {
                                  {"bin/java", 'f', 0755, -1, "java " + version},
                                  {"legal", 'd', 0555},
                                  {"legal/java.base", 'd', 0555},
                                  {"legal/java.base/LICENSE", 'f', 0444, -1, "license " + version},
                                  {"legal/java.base/deeper", 'd', 0500},
                                  {"legal/java.base/deeper/NOTICE", 'f', 0444, -1, "notice " + version},
                                  {"release", 'f', 0444, -1, "release " + version},
                              });
        }
    }
}

TEST_F(Extract, ReadOnlyFolderWithoutItsOwnEntryKeepsItsMode) {
    // The archive names no entry for lib/, which an earlier install left read-only.
    for (const auto& row : format_rows) {
        SCOPED_TRACE(row.what);
        reset_dest();
        auto first = row.extract(build({dir("jre/"), dir("jre/lib/", 0555), file("jre/lib/a", "1")}, {row.format}),
                                 dest, nullptr);
        ASSERT_TRUE(first) << first.error().message;
        // A new folder inside it too: the zip names no entry for it either.
        std::vector<ArchiveEntry> update = {dir("jre/"), file("jre/lib/a", "2")};
        // A tar needs an entry for the new folder, as none is made for a file's sake. A zip makes
        // it unasked, which is the case to be tried there.
        if (row.format == ArchiveFormat::tar_gz) update.push_back(dir("jre/lib/new/"));
        update.push_back(file("jre/lib/new/b", "b"));
        auto again = row.extract(build(update, {row.format}), dest, nullptr);
        ASSERT_TRUE(again) << again.error().message;
        // The folder had to be opened for writing to take the new files. With no entry of its own
        // in the update, its old mode of 0555 has to be put back from what stood on disk.
        expect_tree(dest, {{"lib", 'd', 0555}, {"lib/a", 'f', 0, -1, "2"}, {"lib/new/b", 'f', 0, -1, "b"}});
    }
}

TEST_F(Extract, ReinstallLeavesOpenAndMappedFilesToTheirReaders) {
    // Both versions have the same size, so content is the one thing that can tell them apart, and
    // the old length is valid for reading the new file as well.
    std::string old_data(64 << 10, 'o'), new_data(64 << 10, 'n');
    for (const auto& row : format_rows) {
        SCOPED_TRACE(row.what);
        reset_dest();
        auto runtime = [&](const std::string& data) {
            return std::vector<ArchiveEntry>{dir("jre/"), dir("jre/lib/"), file("jre/lib/modules", data, 0444)};
        };
        ASSERT_TRUE(row.extract(build(runtime(old_data), {row.format}, "old"), dest, nullptr));
        int fd = ::open((dest / "lib/modules").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // A shared mapping shows later changes to the file itself. It stays at the old data only
        // if the new version is put in place as another file.
        void* mapped = ::mmap(nullptr, old_data.size(), PROT_READ, MAP_SHARED, fd, 0);
        ASSERT_NE(mapped, MAP_FAILED);

        auto again = row.extract(build(runtime(new_data), {row.format}, "new"), dest, nullptr);
        // Everything is read and released before the first assertion after the second run, since a
        // failed ASSERT returns and would leave the mapping and the descriptor open.
        std::string through_map(static_cast<const char*>(mapped), old_data.size());
        std::string through_fd(old_data.size(), '\0');
        ssize_t n = ::pread(fd, through_fd.data(), through_fd.size(), 0);
        ::munmap(mapped, old_data.size());
        ::close(fd);
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(n, static_cast<ssize_t>(old_data.size()));
        // Compared with == inside EXPECT_TRUE so that a failure prints the short message and not
        // two blocks of 64 KiB.
        EXPECT_TRUE(through_map == old_data) << "the running program's mapping changed";
        EXPECT_TRUE(through_fd == old_data) << "the running program's descriptor reads new data";
        EXPECT_TRUE(read_file(dest / "lib/modules") == new_data);
    }
}

TEST_F(Extract, FullDiskSaysSo) {
    fs::path disk = work / "disk";
    fs::create_directories(disk);
    testsupport::SmallTmpfs tmpfs(disk, "1m");
    if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << tmpfs.why_not();
    fs::path big = root / "big";
    // 3 MiB cannot fit on the 1 MiB file system. The archives are built outside it, so it is the
    // unpacking that runs out of space and not the test's own preparation.
    testsupport::write_random_file(big, 3 << 20);
    std::string data = read_file(big);
    for (const auto& row : format_rows) {
        SCOPED_TRACE(row.what);
        fs::path target = disk / "rt";
        std::error_code ec;
        // Clears what the row before managed to write, so that this row also meets an otherwise
        // empty disk.
        fs::remove_all(target, ec);
        auto unpacked = row.extract(build({dir("jre/"), file("jre/modules", data)}, {row.format}), target, nullptr);
        ASSERT_FALSE(unpacked);
        const std::string& message = unpacked.error().message;
        // Both formats must end with the system's text for a full disk. The words before it are
        // checked for tar.gz alone.
        EXPECT_TRUE(message.ends_with(core::os_message(ENOSPC))) << message;
        if (row.format == ArchiveFormat::tar_gz) {
            EXPECT_TRUE(message.starts_with("failed to unpack `jre/modules` into `" + (target / "modules").string() +
                                            "`: "))
                << message;
        }
    }
}

// ---------------------------------------------------------------- tar.gz integrity and links

// The compressed archive's bytes, with stored deflate blocks: random data is
// kept as it is, so a flip there leaves the deflate stream valid.
TEST_F(Extract, TarChecksumsOfEveryGzipMemberAreChecked) {
    fs::path noise_file = root / "noise";
    testsupport::write_random_file(noise_file, 200 << 10, 7);
    std::string noise = read_file(noise_file);
    fs::path good = build({dir("top/"), file("top/noise", noise)});
    std::string bytes = read_file(good);
    // Looks for 64 bytes from the middle of the noise in the compressed file. Finding them
    // unchanged proves that this stretch is in a stored block, where a flipped bit cannot disturb
    // the decoding.
    std::size_t inside = bytes.find(noise.substr(100 << 10, 64));
    ASSERT_NE(inside, std::string::npos) << "the random data is not stored as it is";

    // A second member: valid on its own, after the tar end marker.
    fs::path tail_src = root / "tail";
    write_file(tail_src, std::string(10000, 'z'));
    ASSERT_EQ(run_shell("gzip -c " + shell_quote(tail_src.string()) + " > " + shell_quote(tail_src.string() + ".gz")), 0);
    std::string tail = read_file(tail_src.string() + ".gz");

    std::vector<DamagedCase> cases = {
        {"a byte flipped inside a stored block",
         [&](const fs::path& p) {
             std::string b = bytes;
             // The stream still decodes and gives the right number of bytes, one of them wrong.
             // Just the CRC-32 at the end of the member can reveal it.
             b[inside + 10] ^= 0x01;
             write_file(p, b);
         },
         "incorrect data check"},
        {"the length in the trailer wrong",
         [&](const fs::path& p) {
             std::string b = bytes;
             // A gzip member ends with eight bytes: the CRC-32 and then the length, lowest byte
             // first. This is the highest byte of the length, so the data and the CRC remain right
             // while the length is off by 1 GiB.
             b[b.size() - 1] ^= 0x40;
             write_file(p, b);
         },
         "incorrect length check"},
        {"a later member's checksum wrong",
         [&](const fs::path& p) {
             std::string t = tail;
             // Eight bytes from the end is the first byte of the CRC-32. The tar has ended in the
             // member before, so this failure appears only if the gzip data is read and checked to
             // the end of the file.
             t[t.size() - 8] ^= 0x01;
             write_file(p, bytes + t);
         },
         "incorrect data check"},
        {"a later member cut short",
         [&](const fs::path& p) { write_file(p, bytes + tail.substr(0, tail.size() - 4)); },
         "truncated gzip input"},
    };
    fs::path two = archives / "two.tar.gz";
    write_file(two, bytes + tail);
    fs::path tar = root / "plain.tar";
    ASSERT_EQ(run_shell("gzip -dc " + shell_quote(good.string()) + " > " + shell_quote(tar.string())), 0);
    std::string tar_bytes = read_file(tar);
    fs::path halves = root / "halves";
    // 70000 is not a multiple of the 512-byte tar block and falls inside the noise, so one file's
    // data runs from the first member into the second.
    write_file(halves.string() + "1", tar_bytes.substr(0, 70000));
    write_file(halves.string() + "2", tar_bytes.substr(70000));
    // Given two files, gzip -c writes two members one after the other, which together unpack to
    // the whole tar.
    ASSERT_EQ(run_shell("gzip -c " + shell_quote(halves.string() + "1") + " " + shell_quote(halves.string() + "2") +
                        " > " + shell_quote((archives / "split.tar.gz").string())),
              0);

    for (core::Inflater inflater : core::built_in_inflaters()) {
        SCOPED_TRACE(core::inflater_name(inflater));
        auto extract = tar_gz_with(inflater);
        expect_damaged(extract, cases, "damaged.tar.gz");
        // Members that are whole pass, the tar split across them or not.
        for (const fs::path& whole : {two, archives / "split.tar.gz"}) {
            SCOPED_TRACE(whole.filename().string());
            reset_dest();
            auto unpacked = extract(whole, dest, nullptr);
            ASSERT_TRUE(unpacked) << unpacked.error().message;
            // The tail of the other archive lies after the tar's end marker, so it must be checked
            // but must not add anything to the file.
            EXPECT_TRUE(read_file(dest / "noise") == noise);
        }
    }
}

TEST_F(Extract, TarLinksInsideTheRuntime) {
    // Links that stay inside are followed like folders. The "alias" rows write through the link,
    // point it elsewhere and write again: an unpacker that remembered the opened folder by its
    // name would put the second file into the old folder, and the absent lists look there.
    struct Case {
        std::string what;
        std::vector<ArchiveEntry> entries;
        std::vector<Expected> expected;
        std::vector<std::string> absent;
    } cases[] = {
        {"files written through a link inside",
         {dir("top/"), dir("top/versions/"), dir("top/versions/1/"), dir("top/lib/"),
          symlink("top/lib/current", "../versions/1"), file("top/lib/current/f", "f")},
         {{"versions/1/f", 'f', 0644, stamp, "f"}, {"lib/current", 'l', 0, stamp, "../versions/1"}},
         {}},
        {"a link replaced by another link to a different folder",
         {dir("top/"), dir("top/real1/"), dir("top/real2/"), symlink("top/alias", "real1"), file("top/alias/f", "f"),
          symlink("top/alias", "real2"), file("top/alias/g", "g")},
         {{"real1/f", 'f', 0, -1, "f"}, {"real2/g", 'f', 0, -1, "g"}},
         {"real1/g", "real2/f"}},
        {"a link replaced while a folder below it was the latest one used",
         {dir("top/"), dir("top/real1/"), dir("top/real1/sub/"), dir("top/real2/"), dir("top/real2/sub/"),
          symlink("top/alias", "real1"), file("top/alias/sub/f", "f"), symlink("top/alias", "real2"),
          file("top/alias/sub/g", "g")},
         {{"real1/sub/f", 'f', 0, -1, "f"}, {"real2/sub/g", 'f', 0, -1, "g"}},
         {"real1/sub/g", "real2/sub/f"}},
        {"a hard link replacing a link to a folder",
         {dir("top/"), dir("top/real1/"), file("top/x", "x"), symlink("top/alias", "real1"),
          file("top/alias/f", "f"), hardlink("top/alias", "top/x"), dir("top/alias2/")},
         {{"real1/f", 'f', 0, -1, "f"}, {"alias", 'f', 0, -1, "x"}},
         {}},
        {"a hard link to its own place keeps the file",
         {dir("top/"), file("top/b", "kept"), hardlink("top/b", "top/b")},
         {{"b", 'f', 0644, stamp, "kept"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_dest();
        auto before = outside_state();
        auto unpacked = core::extract_tar_gz(build(c.entries), dest, nullptr);
        ASSERT_TRUE(unpacked) << unpacked.error().message;
        // For the hard link to its own place this shows that the file is kept. Clearing the place
        // before linking would have deleted the very file to link to.
        expect_tree(dest, c.expected);
        expect_absent(dest, c.absent);
        EXPECT_EQ(outside_state(), before);
    }
}

// ---------------------------------------------------------------- zip by its central directory

TEST_F(Extract, ZipEntriesAsTheCentralDirectorySaysThem) {
    using testsupport::RawZipRecord;
    struct Case {
        std::string what;
        // Given by position as central name, local name, content, method, stored bytes and mode.
        // The values left out fall back to their defaults.
        std::vector<RawZipRecord> records;
        std::vector<Expected> expected;
        std::vector<std::string> absent;
    } cases[] = {
        {"duplicate names: the later record wins",
         {{"top/a", "", "first"}, {"top/a", "", "second"}},
         {{"a", 'f', 0644, -1, "second"}},
         {}},
        {"central and local names differ: the central one counts, with its mode",
         {{"top/central", "top/local", "data", 0, "", 0100750}},
         {{"central", 'f', 0750, -1, "data"}},
         {"local"}},
        {"a directory only by its trailing slash",
         {{"top/dirmode", "", "", 0, "", 040755},
          {"top\\bsdir\\", "", "", 0, "", 040755},
          {"top/real/", "", "", 0, "", 040700},
          {"top/real/f", "", "f"}},
         {{"dirmode", 'f', 0755, -1, ""}, {"bsdir", 'f', 0755, -1, ""}, {"real", 'd', 0700}, {"real/f", 'f', 0644, -1, "f"}},
         {}},
        {"an empty file marked deflated, with no stream at all",
         {{"top/empty", "", "", 8}},
         {{"empty", 'f', 0644, -1, ""}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_dest();
        fs::path archive = archives / "raw.zip";
        auto written = testsupport::write_raw_zip(archive, c.records);
        ASSERT_TRUE(written) << written.error().message;
        auto sink = std::make_shared<RecordingSink>();
        auto unpacked = core::extract_zip(archive, dest, sink);
        ASSERT_TRUE(unpacked) << unpacked.error().message;
        // In the folder case a slash at the end of the name decides: "top/dirmode" and
        // "top\bsdir\" become files of mode 0755 although their mode has the folder type bits.
        expect_tree(dest, c.expected);
        expect_absent(dest, c.absent);
        auto events = progress_events(*sink);
        ASSERT_FALSE(events.empty());
        // Counts records and not files: the two entries for "top/a" make 2 even though one file is
        // left.
        EXPECT_EQ(events.back().processed, c.records.size());
        EXPECT_EQ(events.back().total, c.records.size());
    }
}

// Data that compresses, then noise, crossing the reader's block boundaries.
std::string method_test_data() {
    std::string data;
    // The lines repeat after 977, which gives the compressors long matches. The 300000 bytes of
    // noise that follow can hardly be shortened, so both kinds of block occur in one entry.
    for (int i = 0; i < 20000; ++i) data += "line " + std::to_string(i % 977) + " of a runtime file\n";
    // Any start but 0 would do for the shifts below; a fixed one makes the data the same on every
    // run.
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 300000; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        data += static_cast<char>(x);
    }
    return data;
}

TEST_F(Extract, ZipEveryMethodTheReaderHandles) {
    std::string data = method_test_data();
    fs::path tree = root / "tree";
    fs::create_directories(tree / "top/bin");
    write_file(tree / "top/bin/data", data);
    fs::permissions(tree / "top/bin/data", fs::perms(0750));
    struct Case {
        std::string method;   // 7zz's name, or a tool for a raw record
        // The method number written into the zip headers: 95 is xz and 93 is zstd in the zip
        // format. Such a row packs the file with the tool of that name and wraps its output by
        // hand.
        std::uint16_t raw_method;  // 0: packed by 7zz
    } cases[] = {
        {"Copy", 0}, {"Deflate", 0}, {"Deflate64", 0}, {"BZip2", 0}, {"LZMA", 0}, {"PPMd", 0},
        {"xz", 95},  {"zstd", 93},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        reset_dest();
        fs::path archive = archives / (c.method + ".zip");
        if (c.raw_method == 0) {
            ASSERT_EQ(run_shell("cd " + shell_quote(tree.string()) + " && 7zz a -bd -bso0 -tzip -mm=" + c.method + " " +
                                shell_quote(archive.string()) + " top"),
                      0)
                << "needs 7zz";
        } else {
            fs::path packed = root / ("data." + c.method);
            // The method name doubles as the command. Its output is a complete xz or zstd stream,
            // which is what the zip entry then holds as its stored bytes.
            ASSERT_EQ(run_shell(c.method + " -q -c " + shell_quote((tree / "top/bin/data").string()) + " > " +
                                shell_quote(packed.string())),
                      0);
            auto written = testsupport::write_raw_zip(
                archive, {{"top/bin/data", "", data, c.raw_method, read_file(packed), 0100750}});
            ASSERT_TRUE(written) << written.error().message;
        }
        auto unpacked = core::extract_zip(archive, dest, nullptr);
        ASSERT_TRUE(unpacked) << unpacked.error().message;
        struct stat st {};
        ASSERT_EQ(::stat((dest / "bin/data").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0750u);
        EXPECT_TRUE(read_file(dest / "bin/data") == data);

        // The same entry with its recorded CRC-32 wrong.
        std::string bytes = read_file(archive);
        ZipHeaders headers = zip_headers(bytes);
        std::size_t last = headers.central.size() - 1;
        // The CRC-32 is at 16 in the central record and at 14 in the local header. The same bit is
        // flipped in both, so the headers agree and the unpacked data is what contradicts them.
        bytes[headers.central[last] + 16] ^= 0x01;
        bytes[headers.local[last] + 14] ^= 0x01;
        write_file(archive, bytes);
        auto damaged = core::extract_zip(archive, dest, nullptr);
        ASSERT_FALSE(damaged);
        // The data decodes as before, so the failure has to come from comparing checksums, and it
        // must do so for each method.
        EXPECT_TRUE(damaged.error().message.starts_with("invalid Zip archive: ")) << damaged.error().message;
    }
}

// The machine's JRE packed by 7-Zip with Deflate64, unpacked and started.
TEST(ExtractRuntime, Deflate64RuntimeUnpacksAndRuns) {
    const fs::path jre = "/usr/lib/jvm/java-17-openjdk-amd64";
    ASSERT_TRUE(fs::exists(jre / "bin/java")) << "needs openjdk-17";
    fs::path cache = TRELVIK_TEST_CACHE_DIR;
    fs::path archive = cache / "jre-17-deflate64.zip";
    // Packing a whole runtime takes long, so the archive is kept in the cache folder and used
    // again by later runs.
    if (!fs::exists(archive)) {
        fs::create_directories(cache);
        fs::path stage = cache / "deflate64-stage";
        fs::remove_all(stage);
        fs::create_directories(stage / "jre-17");
        for (const char* part : {"bin", "conf", "lib", "release"}) {
            if (fs::exists(jre / part)) {
                // With -L the files behind links are copied, since links out of the runtime would
                // be of no use after unpacking a zip. Files that cannot be copied are passed over;
                // whether enough is there shows when java is started.
                ASSERT_EQ(run_shell("cp -RL " + shell_quote((jre / part).string()) + " " +
                                    shell_quote((stage / "jre-17").string()) + " 2>/dev/null || true"),
                          0);
            }
        }
        fs::path partial = archive.string() + ".partial";
        // The packing tool adds to an existing archive, so the remains of an interrupted run must
        // not be there.
        fs::remove(partial);
        ASSERT_EQ(run_shell("cd " + shell_quote(stage.string()) + " && 7zz a -bd -bso0 -tzip -mm=Deflate64 -mx=1 " +
                            shell_quote(partial.string()) + " jre-17"),
                  0);
        // The archive gets its final name only when it is complete. An interrupted run thus cannot
        // leave half an archive that the check above would take for a good one.
        fs::rename(partial, archive);
        fs::remove_all(stage);
    }
    std::string pattern = (fs::temp_directory_path() / "trelvik-d64-XXXXXX").string();
    // This test does not use the fixture, so it makes its own folder and removes it below.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path dest = fs::path(pattern) / "JRE-17";
    auto unpacked = core::extract_zip(archive, dest, nullptr);
    ASSERT_TRUE(unpacked) << unpacked.error().message;
    fs::path out = fs::path(pattern) / "version.txt";
    // java prints its version to standard error, so both streams go to the file. Starting it also
    // proves that the file modes and the libraries came through.
    int status = run_shell(shell_quote((dest / "bin/java").string()) + " -version > " + shell_quote(out.string()) +
                           " 2>&1");
    // Read before the folder is removed, and the folder is removed before the checks, so the
    // output is still there to be shown on a failure and nothing stays behind.
    std::string version = read_file(out);
    fs::remove_all(pattern);
    EXPECT_EQ(status, 0) << version;
    EXPECT_NE(version.find("17."), std::string::npos) << version;
}

}  // namespace
