// The data store's lock: one holder at a time across processes and threads,
// released when its holder dies, never handed to a started program; and
// concurrent launcher fetches that it keeps from tearing the cache.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "core/config.hpp"
#include "core/launcher.hpp"
#include "core/store_lock.hpp"
#include "core/timestamp.hpp"
#include "core/sys/process.hpp"
#include "support/failing_locks.hpp"
#include "support/https_server.hpp"

using namespace core;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// A process that holds the store's lock until it is killed.
class ForeignHolder {
public:
    explicit ForeignHolder(const fs::path& store, const testsupport::FailingLocks& failing = {}) {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if ((failing.flock_errno || failing.setlk_errno) && !testsupport::make_locks_fail(failing)) ::_exit(1);
            auto lock = lock_store(store, 0ms);
            if (!lock || lock->kind() == LockKind::none) ::_exit(1);
            (void)::write(ready[1], "1", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char ok = '0';
        (void)::read(ready[0], &ok, 1);
        ::close(ready[0]);
        if (ok != '1') {
            kill();
            throw std::runtime_error("the holder could not take the lock");
        }
    }
    ~ForeignHolder() { kill(); }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

class StoreLockTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(store); }
    testsupport::TempDir dir;
    fs::path store = dir.path / "store";
};

}  // namespace

TEST_F(StoreLockTest, AnotherProcessHoldingItMakesAWaitRunOutWithAClearMessage) {
    ForeignHolder holder(store);
    auto r = lock_store(store, 300ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "cannot lock `" + (store / ".lock").string() + "`: another start is still using the data store after 1 s");
    EXPECT_TRUE(fs::is_regular_file(store / ".lock"));
}

TEST_F(StoreLockTest, KilledHolderReleasesItToTheOneWaiting) {
    ForeignHolder holder(store);
    std::promise<void> found_taken;
    auto waiting =
        std::async(std::launch::async, [&] { return lock_store(store, 60s, 10ms, [&] { found_taken.set_value(); }); });
    found_taken.get_future().wait();
    holder.kill();
    auto r = waiting.get();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->waited());
}

TEST_F(StoreLockTest, FreeLockIsTakenWithoutWaitingAndGivenBackOnRelease) {
    {
        auto first = lock_store(store, 0ms);
        ASSERT_TRUE(first) << first.error().message;
        EXPECT_FALSE(first->waited());
        // Each take opens the file anew, so even a second thread of this process is kept out.
        EXPECT_FALSE(std::async(std::launch::async, [&] { return lock_store(store, 0ms).has_value(); }).get());
    }
    auto again = lock_store(store, 0ms);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->waited());
}

TEST_F(StoreLockTest, ProgramStartedWhileHoldingItDoesNotKeepIt) {
    std::optional<StoreLock> lock;
    {
        auto taken = lock_store(store, 0ms);
        ASSERT_TRUE(taken);
        lock.emplace(std::move(*taken));
    }
    const fs::path sleeper = dir.path / "sleeper";
    const fs::path pid_file = dir.path / "sleeper.pid";
    write_file(sleeper, "#!/bin/sh\necho $$ > '" + pid_file.string() + ".new'; mv '" + pid_file.string() +
                            ".new' '" + pid_file.string() + "'\nexec sleep 30\n");
    fs::permissions(sleeper, fs::perms(0755));
    ASSERT_TRUE(start_detached(sleeper, {sleeper.string()}));
    while (!fs::exists(pid_file)) std::this_thread::sleep_for(10ms);
    lock.reset();
    auto r = lock_store(store, 0ms);
    EXPECT_TRUE(r) << "the started program inherited the lock";
    ::kill(static_cast<pid_t>(std::stol(read_file(pid_file))), SIGKILL);
}

TEST_F(StoreLockTest, UnusableStoreReportsTheSystemsText) {
    auto r = lock_store(dir.path / "missing", 0ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "cannot lock `" + (dir.path / "missing" / ".lock").string() + "`: No such file or directory");
}

// ---- file systems without flock, stores without a lock file --------------------------------

TEST_F(StoreLockTest, WithoutFlockARecordLockStandsInOrTheHolderGoesAlone) {
    struct Row {
        const char* name;
        testsupport::FailingLocks failing;
        LockKind kind;
    };
    const Row rows[] = {
        {"flock works", {}, LockKind::whole_file},
        {"flock: No locks available", {.flock_errno = ENOLCK}, LockKind::record},
        {"flock: Operation not supported", {.flock_errno = EOPNOTSUPP}, LockKind::record},
        {"neither lock works", {.flock_errno = ENOLCK, .setlk_errno = ENOLCK}, LockKind::none},
        {"flock unsupported, record locks refused", {.flock_errno = EOPNOTSUPP, .setlk_errno = EINVAL}, LockKind::none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<LockKind> kind;
        const bool filtered = testsupport::run_with_failing_locks(row.failing, [&] {
            auto lock = lock_store(store, 0ms);
            ASSERT_TRUE(lock) << lock.error().message;
            kind = lock->kind();
        });
        if (!filtered) GTEST_SKIP() << "no seccomp filter on this system";
        EXPECT_EQ(kind, row.kind);
    }
}

TEST_F(StoreLockTest, RecordLockKeepsOutAnotherProcessAndSaysSoOnce) {
    const testsupport::FailingLocks no_flock{.flock_errno = ENOLCK};
    if (!testsupport::run_with_failing_locks(no_flock, [] {})) GTEST_SKIP() << "no seccomp filter on this system";
    ForeignHolder holder(store, no_flock);
    int told = 0;
    std::optional<Result<StoreLock>> r;
    ASSERT_TRUE(testsupport::run_with_failing_locks(no_flock, [&] { r = lock_store(store, 300ms, 10ms, [&] { ++told; }); }));
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().message,
              "cannot lock `" + (store / ".lock").string() + "`: another start is still using the data store after 1 s");
    EXPECT_EQ(told, 1);
}

TEST_F(StoreLockTest, BusyIsToldOnceAndAFreeLockIsNot) {
    int told = 0;
    {
        ForeignHolder holder(store);
        EXPECT_FALSE(lock_store(store, 200ms, 10ms, [&] { ++told; }));
        EXPECT_EQ(told, 1);
    }
    told = 0;
    auto r = lock_store(store, 200ms, 10ms, [&] { ++told; });
    ASSERT_TRUE(r);
    EXPECT_EQ(told, 0);
}

// A store left by another user: the player may read it but not write in it.
TEST_F(StoreLockTest, ReadOnlyStoreLocksItsLockFileOrGoesAlone) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere; run as an ordinary user";
    struct Row {
        const char* name;
        bool lock_file_there;
        LockKind kind;
    };
    for (const Row row : {Row{"lock file there", true, LockKind::whole_file}, Row{"no lock file", false, LockKind::none}}) {
        SCOPED_TRACE(row.name);
        fs::permissions(store, fs::perms(0755));
        fs::remove(store / ".lock");
        if (row.lock_file_there) {
            write_file(store / ".lock", "");
            fs::permissions(store / ".lock", fs::perms(0444));
        }
        fs::permissions(store, fs::perms(0555));
        auto r = lock_store(store, 0ms);
        fs::permissions(store, fs::perms(0755));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->kind(), row.kind);
        EXPECT_EQ(fs::exists(store / ".lock"), row.lock_file_there);
    }
}

TEST(DurationInWords, AsAPlayerReadsIt) {
    struct Row {
        std::chrono::milliseconds wait;
        const char* words;
    };
    for (const Row& row : {Row{2h, "2 h"}, Row{90min, "1 h 30 min"}, Row{5min, "5 min"}, Row{45s, "45 s"},
                           Row{300ms, "1 s"}, Row{0ms, "1 s"}, Row{61s, "1 min 1 s"}, Row{3601s, "1 h"},
                           Row{1500ms, "2 s"}}) {
        EXPECT_EQ(duration_in_words(row.wait), row.words) << row.wait.count() << " ms";
    }
}

// ---- concurrent launcher fetches -------------------------------------------------------------

TEST(ConcurrentLauncherFetch, ThreeFetchesOfASlowNewJarLeaveOneConsistentCache) {
    testsupport::TempDir home;
    testsupport::ScopedEnv env("HOME", home.path.c_str());
    const fs::path store = *data_store_dir();
    fs::create_directories(store);
    write_file(store / "Launcher.jar", "JAR-v1");
    write_file(store / ".launcher-etag", "\"v1\"");

    // Version 2, sent in pieces with pauses, so the fetches overlap.
    std::string jar_v2;
    for (int i = 0; i < 64; ++i) jar_v2 += "JAR-v2 piece " + std::to_string(i) + "\n";
    testsupport::HttpsServer server;
    server.routes().Get("/Trelvik.jar", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("If-None-Match") == "\"v2\"") {
            res.status = 304;
            return;
        }
        res.set_header("ETag", "\"v2\"");
        res.set_content_provider(jar_v2.size(), "application/java-archive",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     std::this_thread::sleep_for(100ms);
                                     const std::size_t n = std::min<std::size_t>(256, jar_v2.size() - offset);
                                     return sink.write(jar_v2.data() + offset, n);
                                 });
    });
    server.start();

    LauncherOptions options{server.url(), {}};
    options.http.extra_ca_file = testsupport::test_ca().ca_file();
    options.http.response_timeout = 10s;
    options.http.body_deadline = 10s;
    std::vector<std::future<Result<Path>>> fetches;
    for (int i = 0; i < 3; ++i)
        fetches.push_back(std::async(std::launch::async, [&] { return fetch_launcher(options); }));
    for (auto& f : fetches) {
        auto r = f.get();
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, store / "Launcher.jar");
    }

    EXPECT_EQ(read_file(store / "Launcher.jar"), jar_v2);
    EXPECT_EQ(read_file(store / ".launcher-etag"), "\"v2\"");
    std::vector<std::string> sent;
    for (const auto& req : server.requests()) {
        auto tag = req.headers.find("If-None-Match");
        sent.push_back(tag == req.headers.end() ? "(none)" : tag->second);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"\"v1\"", "\"v2\"", "\"v2\""}))
        << "one download; the fetches that waited ask again and get 304";
}
