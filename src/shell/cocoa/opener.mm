// Handing URLs and files to the system: the default handler through
// NSWorkspace, and the Finder for revealing an item.
#include <sys/stat.h>

#include <cerrno>

#include "shell/cocoa/app.hpp"

namespace shell::cocoa {

Outcome open_url(const OpenerScope& scope, std::string_view url) {
    if (!opener_allows(scope, url))
        return std::unexpected(std::string(url) + " is not allowed by the opener scope");
    NSURL* target = [NSURL URLWithString:ns_string(url)];
    if (!target) return std::unexpected(std::string(url) + " is not a valid URL");
    if (![[NSWorkspace sharedWorkspace] openURL:target])
        return std::unexpected("no application could open " + std::string(url));
    return std::string("null");
}

Outcome reveal_item_in_dir(const std::string& path) {
    if (path.empty() || path.front() != '/') return std::unexpected(path + " is not an absolute path");
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::unexpected(core::os_message(errno) + ": " + path);
    NSURL* item = [NSURL fileURLWithPath:ns_string(path)];
    [[NSWorkspace sharedWorkspace] activateFileViewerSelectingURLs:@[ item ]];
    return std::string("null");
}

}  // namespace shell::cocoa
