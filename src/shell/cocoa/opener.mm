// Handing URLs and files to the system: the default handler through
// NSWorkspace, and the Finder for revealing an item.
#include "shell/cocoa/app.hpp"

namespace shell::cocoa {

Outcome App::open_external(const std::string& url) {
    NSURL* target = [NSURL URLWithString:ns_string(url)];
    if (!target) return std::unexpected(url + " is not a valid URL");
    if (![[NSWorkspace sharedWorkspace] openURL:target]) return std::unexpected("no application could open " + url);
    return std::string("null");
}

void App::reveal_item_in_dir(std::string path, Reply reply) {
    NSURL* item = [NSURL fileURLWithPath:ns_string(path)];
    [[NSWorkspace sharedWorkspace] activateFileViewerSelectingURLs:@[ item ]];
    reply.send(Outcome(std::string("null")));
}

}  // namespace shell::cocoa
