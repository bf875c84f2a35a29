// What a test needs to start a child with posix_spawn: its environment with
// changes applied, C-string views, and a readable exit status.
#pragma once
#include <sys/wait.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace testsupport {

// Changes to this process's environment for a child: a value sets, nullopt removes.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

inline std::vector<std::string> child_environment(const EnvChanges& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string_view entry = *e;
        if (changes.contains(std::string(entry.substr(0, entry.find('='))))) continue;
        out.emplace_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

// argv/envp views of strings that outlive the spawn call.
inline std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The exit status, or 128 + the signal that ended the child.
inline int exit_code(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

}  // namespace testsupport
