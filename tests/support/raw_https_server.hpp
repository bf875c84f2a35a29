// A one-connection HTTPS server on loopback that keeps the request exactly as
// it came, for what a parsing server hides (a header sent with an empty value).
#pragma once
#include <string>
#include <thread>

namespace testsupport {

class RawHttpsServer {
public:
    // Answers the one request with `reply`, sent as it is after the request head.
    explicit RawHttpsServer(std::string reply);
    ~RawHttpsServer();
    RawHttpsServer(const RawHttpsServer&) = delete;
    RawHttpsServer& operator=(const RawHttpsServer&) = delete;

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    // The request head as received; waits until the connection is done.
    std::string request();

private:
    int listener_ = -1;
    int port_ = 0;
    std::string reply_;
    std::string request_;
    std::thread thread_;
};

}  // namespace testsupport
