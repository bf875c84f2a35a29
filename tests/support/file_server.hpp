// Serving files from disk on a loopback server, streamed whatever their size.
#pragma once
#include <httplib.h>

#include <filesystem>
#include <string>

namespace testsupport {

// Answers GET `pattern` (a regex whose one capture is the file's name) with that
// file from `dir`, read from disk piece by piece; 404 when there is no such file.
void serve_files(httplib::Server& routes, const std::string& pattern, const std::filesystem::path& dir);

}  // namespace testsupport
