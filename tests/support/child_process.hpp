// Child processes for end-to-end tests and benchmarks: started by path with a
// chosen environment, output to files, bounded waits, never left running.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "spawn_args.hpp"

namespace testsupport {

class ChildProcess {
public:
    // Starts argv[0] by path (not searched in PATH), in a process group of its
    // own, so that whatever it starts can be ended with it; killed when this
    // process dies. stdout and stderr go to the files named (empty: /dev/null).
    // Throws when it cannot fork; a failed exec ends the child with status 127.
    ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env,
                 const std::filesystem::path& stdout_file = {}, const std::filesystem::path& stderr_file = {});
    // Ends the whole group if the child is still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status (128 + signal number when a signal ended it) once the
    // child has ended; waits at most `limit`, nullopt while it still runs.
    std::optional<int> wait_for(std::chrono::milliseconds limit);
    // Whether any process is left in the child's group (what it started and did not wait for).
    bool group_alive() const;
    // SIGKILL to the child's group, then reaps the child.
    void kill_group();
    // SIGTERM to the child alone; SIGKILL to its group if it has not ended within `grace`.
    void terminate(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a tool searched in PATH to its end (killed after `limit`) and returns
// its exit status (-1 when it could not run or was killed) and its stdout.
struct ToolResult {
    int status = -1;
    std::string out;
};
ToolResult run_tool(const std::vector<std::string>& argv, std::chrono::seconds limit = std::chrono::seconds(30));

// In a forked child: asks to be killed with this process where the system
// offers it (Linux), so a test killed by its time limit takes its servers and
// bootstraps with it; false when the parent is already gone.
bool die_with_parent(pid_t parent);

// pipe(2) with both ends closed on exec; false on failure.
bool cloexec_pipe(int fds[2]);

}  // namespace testsupport
