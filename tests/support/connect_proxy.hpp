// A forward proxy on loopback that only tunnels (HTTP CONNECT), as a
// corporate proxy would for HTTPS, recording each request line it is sent.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class ConnectProxy {
public:
    ConnectProxy();  // listening at once
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // The proxy's own address: reached over plain http, whatever it tunnels.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Request lines in arrival order, e.g. "CONNECT 127.0.0.1:4433 HTTP/1.1".
    std::vector<std::string> request_lines() const;

private:
    void accept_loop();
    void serve(int client);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::vector<std::string> lines_;
};

}  // namespace testsupport
