// tar.gz extraction of a whole JRE: extract_tar_gz against GNU `tar -xzf` on
// the same archive, alternating, each in a fresh process so that wall times
// compare alike; our peak RSS is the unpacking process's own.
//
//   bench_extract [rounds] [runtime directory]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "measure.hpp"
#include "core/extract.hpp"
#include "support/archive_builder.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Run {
    double seconds = 0;
    bool ok = false;
};

// The peak resident size of this process's own memory. getrusage would also
// count what the spawning process held when this one was started.
long own_peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    }
    return 0;
}

Run spawn_and_wait(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return {};
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return {};
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct TreeSize {
    std::uintmax_t entries = 0;
    std::uintmax_t bytes = 0;
};

TreeSize measure(const fs::path& root) {
    TreeSize size;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        ++size.entries;
        if (entry.is_regular_file() && !entry.is_symlink()) size.bytes += entry.file_size();
    }
    return size;
}

}  // namespace

int main(int argc, char** argv) {
    // The child side: one extraction, nothing else in the process.
    if (argc == 5 && std::string(argv[1]) == "--unpack") {
        auto result = core::extract_tar_gz(argv[2], argv[3], nullptr);
        if (!result) std::fprintf(stderr, "extract_tar_gz: %s\n", result.error().message.c_str());
        std::ofstream(argv[4]) << own_peak_rss_kib();
        return result ? 0 : 1;
    }
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    fs::path runtime = argc > 2 ? argv[2] : "/usr/lib/jvm/java-17-openjdk-amd64";
    if (rounds < 1 || !fs::is_directory(runtime)) {
        std::fprintf(stderr, "usage: %s [rounds] [runtime directory]\n", argv[0]);
        return 2;
    }

    std::string pattern = (fs::temp_directory_path() / "trelvik-bench-extract-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    fs::path work = pattern;
    fs::path archive = work / "jre.tar.gz";

    auto pack_start = std::chrono::steady_clock::now();
    auto packed = testsupport::write_archive_from_tree(archive, runtime, {testsupport::ArchiveFormat::tar_gz, "jre"});
    if (!packed) {
        std::fprintf(stderr, "packing %s: %s\n", runtime.c_str(), packed.error().message.c_str());
        return 1;
    }
    double pack_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pack_start).count();
    std::printf("archive: %s packed from %s (links followed): %.1f MB in %.1f s\n", archive.c_str(), runtime.c_str(),
                static_cast<double>(fs::file_size(archive)) / 1e6, pack_seconds);

    fs::path self = fs::read_symlink("/proc/self/exe");
    fs::path ours_dest = work / "ours" / "jre";
    fs::path tar_dest = work / "tar";
    std::vector<double> ours_times, tar_times;
    fs::path rss_file = work / "rss";
    long ours_rss = 0;
    for (int round = 0; round < rounds; ++round) {
        Run ours, tar;
        for (int turn = 0; turn < 2; ++turn) {
            // Alternate which goes first, so neither always meets a cooler cache.
            if ((turn == 0) == (round % 2 == 0)) {
                fs::create_directories(ours_dest.parent_path());
                ours = spawn_and_wait(
                    {self.string(), "--unpack", archive.string(), ours_dest.string(), rss_file.string()});
            } else {
                fs::create_directories(tar_dest);
                tar = spawn_and_wait({"tar", "-xzf", archive.string(), "-C", tar_dest.string()});
            }
        }
        if (!ours.ok || !tar.ok) {
            std::fprintf(stderr, "round %d failed (ours %s, tar %s)\n", round + 1, ours.ok ? "ok" : "failed",
                         tar.ok ? "ok" : "failed");
            return 1;
        }
        if (round == 0) {
            // Both must have unpacked the same tree for the times to compare.
            TreeSize a = measure(ours_dest), b = measure(tar_dest / "jre");
            std::printf("unpacked: %ju entries, %.1f MB (tar: %ju entries, %.1f MB)\n", a.entries,
                        static_cast<double>(a.bytes) / 1e6, b.entries, static_cast<double>(b.bytes) / 1e6);
            if (a.entries != b.entries || a.bytes != b.bytes) return 1;
        }
        std::printf("round %d: extract_tar_gz %.3f s, tar -xzf %.3f s\n", round + 1, ours.seconds, tar.seconds);
        ours_times.push_back(ours.seconds);
        tar_times.push_back(tar.seconds);
        long rss = 0;
        std::ifstream(rss_file) >> rss;
        ours_rss = std::max(ours_rss, rss);
        bench::settle(work / "ours");
        bench::settle(tar_dest);
    }
    double ours_median = median(ours_times), tar_median = median(tar_times);
    std::printf("median of %d: extract_tar_gz %.3f s, tar -xzf %.3f s, ratio %.2f (target <= 1.00)\n", rounds,
                ours_median, tar_median, ours_median / tar_median);
    std::printf("peak RSS of the extract_tar_gz process: %.1f MiB\n", static_cast<double>(ours_rss) / 1024);
    fs::remove_all(work);
    return 0;
}
