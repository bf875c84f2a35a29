// Starting programs: the class-data dump (run, output drained, waited for) and
// the launcher (started and left running).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace core {

// The environment this process passes to its children.
char** environment();

// Runs `program` with `args` (args[0] included), empty input and its output
// read and dropped, and waits for it. Fails only when it could not be started.
Result<void> run_and_drain(const std::filesystem::path& program, const std::vector<std::string>& args);

// Starts `program` and does not wait for it.
Result<void> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// Ends the process now with `status`: standard streams flushed, and nothing
// else run, since exit-time teardown (static destructors, atexit handlers) would
// race a worker thread still inside a library.
[[noreturn]] void end_process(int status);

// This program's own file.
Result<std::filesystem::path> executable_path();

}  // namespace core
