// Looking up and unpacking the embedded page files.
#include <brotli/decode.h>

#include <algorithm>

#include "shell/shell.hpp"

namespace shell {
namespace {

const EmbeddedFile* exact(std::span<const EmbeddedFile> files, std::string_view path) {
    auto it = std::find_if(files.begin(), files.end(),
                           [&](const EmbeddedFile& f) { return f.path == path; });
    return it == files.end() ? nullptr : &*it;
}

}  // namespace

const EmbeddedFile* find_page_file(std::span<const EmbeddedFile> files, std::string_view path) {
    std::string p(path);
    if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
    if (auto* f = exact(files, p)) return f;
    if (auto* f = exact(files, p + ".html")) return f;
    // "/docs/" and "/docs" both mean the folder's index.
    std::string folder = p;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    if (auto* f = exact(files, folder + "/index.html")) return f;
    return exact(files, "/index.html");
}

core::Result<std::string> inflate(const EmbeddedFile& file) {
    std::string out(file.size, '\0');
    std::size_t decoded = out.size();
    auto status = BrotliDecoderDecompress(file.data.size(), file.data.data(), &decoded,
                                          reinterpret_cast<uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size)
        return core::fail("page file " + std::string(file.path) + " is damaged");
    return out;
}

}  // namespace shell
