#include "https_server.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/test_files.hpp"

namespace testsupport {

namespace fs = std::filesystem;

void make_ca(const fs::path& dir) {
    const auto script = test_file(TRELVIK_SOURCE_DIR "/tests/support/make-test-ca.sh");
    std::string cmd = "sh '" + script.string() + "' '" + dir.string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("making the test CA failed");
}

const TestCa& test_ca() {
    static const TestCa ca = [] {
        static TempDir dir;
        make_ca(dir.path);
        return TestCa{dir.path};
    }();
    return ca;
}

HttpsServer::HttpsServer() : HttpsServer(test_ca()) {}

HttpsServer::HttpsServer(const TestCa& ca)
    : server_(std::make_unique<httplib::SSLServer>(ca.cert_file().c_str(), ca.key_file().c_str())) {
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex_);
        std::string path = req.path;
        if (!req.params.empty()) {
            std::string q;
            for (const auto& [k, v] : req.params) q += (q.empty() ? "" : "&") + k + "=" + v;
            path += "?" + q;
        }
        requests_.push_back({req.method, path, req.headers});
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->set_keep_alive_max_count(1);
}

HttpsServer::~HttpsServer() { stop(); }

void HttpsServer::start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpsServer::stop() {
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::vector<RecordedRequest> HttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t HttpsServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

PlainHttpServer::PlainHttpServer() {
    server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response& res) {
        ++requests_;
        res.set_content("clear text", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

PlainHttpServer::~PlainHttpServer() {
    server_.stop();
    thread_.join();
}

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "trelvik-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only directories behind.
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path, ec);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, std::string_view data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + p.string());
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

}  // namespace testsupport
