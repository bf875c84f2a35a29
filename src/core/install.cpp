#include "install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "config.hpp"
#include "contract.hpp"
#include "download.hpp"
#include "extract.hpp"

extern char** environ;

namespace core {

namespace fs = std::filesystem;

namespace {

// A status query that follows links, as the runtime itself will look.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Runs java with empty input and its output read and dropped, and waits for it.
// False when it could not be started.
bool run_and_discard_output(const fs::path& java, const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);

    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, java.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc == 0) {
        std::array<char, 8192> sink;
        for (;;) {
            ssize_t n = ::read(pipe_fds[0], sink.data(), sink.size());
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            break;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(pipe_fds[0]);
    return rc == 0;
}

bool dump_to(const fs::path& java, const fs::path& archive) {
    return run_and_discard_output(java, {java.string(), "-Xshare:dump", "-XX:SharedArchiveFile=" + archive.string()});
}

}  // namespace

void create_cds_archive(const fs::path& runtime_dir) {
    const fs::path java = runtime_dir / "bin" / "java";
    const fs::path primary = runtime_dir / "lib" / "server" / "classes.jsa";
    const fs::path secondary = runtime_dir / "bin" / "server" / "classes.jsa";
    if (present(primary)) return;
    (void)create_dirs(primary.parent_path());
    if (dump_to(java, primary) && present(primary)) return;
    (void)create_dirs(secondary.parent_path());
    (void)dump_to(java, secondary);
}

void run_installation(EventSinkPtr events, const InstallOptions& options) {
    auto stop = [&](const Error& error) {
        if (events) events->emit(contract::error, contract::error_payload(error.message));
    };

    // The lookup never fails as far as the user can tell: its error is dropped.
    JavaRelease release;
    if (auto found = fetch_latest_release(options.release))
        release = std::move(*found);
    else
        release = fallback_release(options.release.platform, options.fallback_download_url, options.fallback_sha1);

    auto store = data_store_dir();
    if (!store) return stop(store.error());
    auto archive_name = archive_file_name(release.filename);
    if (!archive_name) return stop(archive_name.error());
    const fs::path runtime = runtime_dir(*store, release.featureVersion);
    const fs::path archive = *store / *archive_name;
    const fs::path marker = runtime / marker_file_name;

    if (auto r = create_dirs(*store); !r) return stop(r.error());
    const UtcTime now = options.clock ? options.clock() : utc_now();
    if (auto r = write_config({release.version, release.featureVersion, now}); !r) return stop(r.error());

    // A marker from an earlier installation would vouch for a runtime that this
    // run may leave half overwritten.
    if (::unlink(marker.c_str()) != 0 && errno != ENOENT) return stop(Error{os_message(errno)});

    if (auto r = download_archive(events, release.downloadUrl, archive, release.size, options.download_http,
                                  release.sha1);
        !r)
        return stop(r.error());

    auto extracted = release.packageType == "tar.gz" ? extract_tar_gz(archive, runtime, events)
                                                     : extract_zip(archive, runtime, events);
    if (!extracted) return stop(extracted.error());

    create_cds_archive(runtime);

    if (auto r = write_whole_file(marker, ""); !r) return stop(r.error());
    if (events) events->emit(contract::running, contract::null_payload());
    if (auto r = start_launcher(runtime, options.launcher); !r) return stop(r.error());
    if (events) events->emit(contract::done, contract::null_payload());
}

}  // namespace core
