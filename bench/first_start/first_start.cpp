// First start on the window path, whole process: trelvik-launcher-bench with a
// fresh HOME against loopback stand-ins for its three servers, under Xvfb
// (window, release lookup, download, unpacking, -Xshare:dump, launcher fetch and
// start, exit), timed until the launcher it started has run. Beside it, in the
// same run and alternating, the sum of the same steps done by hand: curl -o of
// the archive, tar -xzf into a fresh folder, java -Xshare:dump with that
// runtime, and that runtime running the launcher jar.
//   bench_first_start [rounds]     (re-runs itself under xvfb-run without DISPLAY)
// The bootstrap is measured as shipped and with WebKit's compositing turned
// off (WEBKIT_DISABLE_COMPOSITING_MODE=1), which matters a lot without a GPU.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "measure.hpp"
#include "support/demo_server_process.hpp"
#include "support/https_server.hpp"
#include "support/runtime_pack.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string runtime_file = "jre-17-bench.tar.gz";
const std::string runtime_path = "/runtimes/" + runtime_file;

std::string url(int port) { return "https://127.0.0.1:" + std::to_string(port); }

// Seconds from start until the bootstrap has exited and everything it started
// (the launcher) has ended; nullopt when it fails or overruns.
std::optional<double> time_bootstrap(const fs::path& home, const fs::path& proof, bool compositing) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);  // the launcher stays in this group, so its end can be seen
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".xdg-data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / ".xdg-cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".xdg-config").c_str(), 1);
        setenv(testsupport::proof_file_variable, proof.c_str(), 1);
        if (!compositing) setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        if (FILE* null = std::fopen("/dev/null", "w")) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
        execl(BENCH_BOOTSTRAP, BENCH_BOOTSTRAP, nullptr);
        _exit(127);
    }
    setpgid(pid, pid);  // also here, against the race with the child's own call
    int status = 0;
    waitpid(pid, &status, 0);
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (kill(-pid, 0) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            kill(-pid, SIGKILL);
            return std::nullopt;
        }
        std::this_thread::sleep_for(1ms);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::exists(proof) &&
                    fs::exists(home / "Library/Application Support/TrelvikLauncherStore/JRE-17/success-extracted-mark");
    return ok ? std::optional(seconds) : std::nullopt;
}

struct Steps {
    double curl = 0, tar = 0, dump = 0, launcher = 0;
    double sum() const { return curl + tar + dump + launcher; }
};

std::optional<Steps> time_reference(const fs::path& dir, const fs::path& jar, const fs::path& proof) {
    const fs::path archive = dir / runtime_file, jre = dir / "jre";
    fs::create_directories(jre);
    const std::string java = (jre / "bin" / "java").string();
    Steps s;
    bench::Sample runs[] = {
        bench::run({"/usr/bin/curl", "-s", "--fail", "--cacert", (fs::path(BENCH_CA_DIR) / "ca.pem").string(), "-o",
                    archive.string(), url(BENCH_MIRROR_PORT) + runtime_path}),
        bench::run({"/usr/bin/tar", "-xzf", archive.string(), "-C", jre.string(), "--strip-components=1"}),
        bench::run({java, "-Xshare:dump", "-XX:SharedArchiveFile=" + (jre / "lib" / "server" / "classes.jsa").string()}),
        bench::run({java, "-Dlauncher.noJavaCheck=true", "-jar", jar.string()},
                   {std::string(testsupport::proof_file_variable) + "=" + proof.string()}),
    };
    for (const auto& r : runs)
        if (r.status != 0) return std::nullopt;
    if (!fs::exists(proof)) return std::nullopt;
    s.curl = runs[0].seconds;
    s.tar = runs[1].seconds;
    s.dump = runs[2].seconds;
    s.launcher = runs[3].seconds;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                   const_cast<char*>("-screen 0 1280x800x24")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        std::perror("xvfb-run");
        return 1;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // Loopback only, and the same JVM options for both sides.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS", "WEBKIT_DISABLE_COMPOSITING_MODE",
                             "DBUS_SESSION_BUS_ADDRESS"})
        unsetenv(name);

    testsupport::make_ca(BENCH_CA_DIR);
    const fs::path archive = testsupport::packed_system_runtime(testsupport::ArchiveFormat::tar_gz, BENCH_CACHE_DIR);
    const fs::path jar = testsupport::proof_launcher_jar(BENCH_CACHE_DIR);
    testsupport::TempDir root;
    fs::create_directories(root / "files" / "runtimes");
    fs::create_symlink(archive, root.path / "files" / "runtimes" / runtime_file);
    fs::copy_file(jar, root / "Trelvik.jar");
    const nlohmann::json release = {{"downloadUrl", url(BENCH_MIRROR_PORT) + runtime_path},
                                    {"featureVersion", 17},
                                    {"packageType", "tar.gz"},
                                    {"version", "17"},
                                    {"filename", runtime_file},
                                    {"size", fs::file_size(archive)}};
    testsupport::write_file(root / "releases.json", nlohmann::json::array({release}).dump());

    const testsupport::TestCa ca{BENCH_CA_DIR};
    std::vector<std::unique_ptr<testsupport::DemoServerProcess>> servers;
    for (int port : {BENCH_RELEASE_PORT, BENCH_MIRROR_PORT, BENCH_LAUNCHER_PORT}) {
        testsupport::DemoServerOptions o;
        o.port = port;
        o.root = root.path;
        o.log = root / ("server-" + std::to_string(port) + ".log");
        servers.push_back(std::make_unique<testsupport::DemoServerProcess>(BENCH_SERVER, ca, o));
    }

    enum Kind { shipped, no_compositing, reference, kinds };
    const char* names[kinds] = {"bootstrap, as shipped", "bootstrap, compositing off", "reference sum"};
    std::vector<double> seconds[kinds];
    std::vector<Steps> steps;
    // One unmeasured round first warms the page cache and the servers for all.
    for (int round = -1; round < rounds; ++round) {
        for (int k = 0; k < kinds; ++k) {
            const Kind kind = static_cast<Kind>((k + std::max(round, 0)) % kinds);  // rotate who goes first
            testsupport::TempDir fresh;
            std::optional<double> t;
            if (kind == reference) {
                auto s = time_reference(fresh.path, jar, fresh / "proof");
                if (s && round >= 0) steps.push_back(*s);
                if (s) t = s->sum();
            } else {
                fs::create_directories(fresh / "home");
                t = time_bootstrap(fresh / "home", fresh / "proof", kind == shipped);
            }
            if (!t) {
                std::fprintf(stderr, "%s: a run failed (round %d)\n", names[kind], round + 1);
                return 1;
            }
            if (round >= 0) seconds[kind].push_back(*t);
        }
    }

    auto med = [](auto pick, const std::vector<Steps>& v) {
        std::vector<double> xs;
        for (const auto& s : v) xs.push_back(pick(s));
        return bench::median(xs);
    };
    const double ref = bench::median(seconds[reference]);
    std::printf("first start on the window path, %d rounds alternating, fresh HOME each, loopback HTTPS, Xvfb\n",
                rounds);
    std::printf("  runtime archive %.1f MB (this machine's JRE 17)\n", static_cast<double>(fs::file_size(archive)) / 1e6);
    for (int k = 0; k < kinds; ++k) std::printf("  %-28s median %6.2f s\n", names[k], bench::median(seconds[k]));
    std::printf("    curl -o %.2f + tar -xzf %.2f + java -Xshare:dump %.2f + java -jar launcher %.2f (medians)\n",
                med([](const Steps& s) { return s.curl; }, steps), med([](const Steps& s) { return s.tar; }, steps),
                med([](const Steps& s) { return s.dump; }, steps),
                med([](const Steps& s) { return s.launcher; }, steps));
    std::printf("  ratio as shipped / reference     %.2f (target <= 1.10)\n", bench::median(seconds[shipped]) / ref);
    std::printf("  ratio compositing off / reference %.2f\n", bench::median(seconds[no_compositing]) / ref);
    return 0;
}
