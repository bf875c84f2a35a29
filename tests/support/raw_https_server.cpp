/*
 * The constructor opens the listener and loads the certificate, then a thread serves a single
 * connection: handshake, read up to the blank line, send the stored reply, close. The request text
 * has no lock; joining the thread is what makes it ready to read, so request() joins first.
 */
#include "raw_https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "https_server.hpp"

namespace testsupport {

RawHttpsServer::RawHttpsServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(addr.sin_port);

    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
    const TestCa& ca = test_ca();
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx.get(), ca.cert_file().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), ca.key_file().c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("cannot load the test certificate");

    // The context moves into the thread's closure and so lives as long as the thread needs it.
    thread_ = std::thread([this, ctx = std::move(ctx)] {
        // Gives up after a while, so a client that never comes cannot hang the test.
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) return;
        int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(ctx.get()), &SSL_free);
        // SSL_set_fd leaves the socket's ownership here, hence the separate close at the end.
        SSL_set_fd(ssl.get(), client);
        if (SSL_accept(ssl.get()) == 1) {
            char buffer[4096];
            // The head may arrive in several reads, so the whole text gathered so far is searched.
            // Bytes after the blank line in the last read are kept as well.
            while (request_.find("\r\n\r\n") == std::string::npos) {
                int n = SSL_read(ssl.get(), buffer, sizeof buffer);
                if (n <= 0) break;
                request_.append(buffer, static_cast<size_t>(n));
            }
            SSL_write(ssl.get(), reply_.data(), static_cast<int>(reply_.size()));
            SSL_shutdown(ssl.get());
        }
        ::close(client);
    });
}

RawHttpsServer::~RawHttpsServer() {
    // The thread uses the listener, so it must end before the socket is closed. With no client,
    // this waits for the 30-second poll to run out.
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
}

std::string RawHttpsServer::request() {
    // Later calls find the thread already joined and return the same text, which is empty if no
    // client came.
    if (thread_.joinable()) thread_.join();
    return request_;
}

}  // namespace testsupport
