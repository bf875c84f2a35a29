/*
 * Registers a GET handler that looks up the file's size, then lets the library pull the content
 * through a callback, so memory use stays at one buffer per response.
 */
#include "file_server.hpp"

#include <fstream>
#include <memory>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

void serve_files(httplib::Server& routes, const std::string& pattern, const fs::path& dir) {
    routes.Get(pattern, [dir](const httplib::Request& req, httplib::Response& res) {
        const fs::path file = dir / req.matches[1].str();
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        if (ec) {
            res.status = 404;
            return;
        }
        // Shared ownership keeps the stream and buffer alive after the handler returns, when the
        // callback runs.
        auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
        auto buffer = std::make_shared<std::vector<char>>(256 * 1024);
        // Each call sends at most 256 KiB from `offset`: a 600 KiB file goes out as 256, 256 and
        // 88.
        res.set_content_provider(size, "application/octet-stream",
                                 [in, buffer](size_t offset, size_t length, httplib::DataSink& out) {
                                     in->seekg(static_cast<std::streamoff>(offset));
                                     in->read(buffer->data(),
                                              static_cast<std::streamsize>(std::min(length, buffer->size())));
                                     return out.write(buffer->data(), static_cast<size_t>(in->gcount()));
                                 });
    });
}

}  // namespace testsupport
