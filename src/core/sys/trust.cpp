#include "core/sys/trust.hpp"

#include "core/sys/platform.hpp"

#if defined(__APPLE__)
#include <unistd.h>

#include <cstring>
#else
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#endif

namespace core {

void use_system_trust(CURL* curl) {
#if defined(__APPLE__)
    // Secure Transport trusts the keychain by itself. A libcurl built on
    // OpenSSL (a maker's own choice) would look for its build machine's
    // bundle file instead, which players' Macs lack: point it at the roots
    // macOS keeps in /etc/ssl/cert.pem, and ask for the keychain as well where
    // this libcurl can use it.
    const auto* info = curl_version_info(CURLVERSION_NOW);
    const bool secure_transport = info->ssl_version && std::strstr(info->ssl_version, "SecureTransport");
    if (!secure_transport) {
        if (::access("/etc/ssl/cert.pem", R_OK) == 0) curl_easy_setopt(curl, CURLOPT_CAINFO, "/etc/ssl/cert.pem");
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
#elif TRELVIK_LINUX_CALLS
    // Where the system keeps a hashed certificate directory, look issuers up
    // there instead of parsing the whole bundle on every start (tens of ms).
    if (const auto* info = curl_version_info(CURLVERSION_NOW); info->capath && *info->capath)
        curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
#else
    (void)curl;  // libcurl's built-in bundle
#endif
}

#if !defined(__APPLE__)
namespace {

// Adds the extra CA to the store OpenSSL verifies against, beside the system's.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
    const auto* path = static_cast<const std::string*>(user);
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path->c_str(), "r"), &std::fclose);
    if (!f) return CURLE_SSL_CACERT_BADFILE;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    bool any = false;
    while (X509* cert = PEM_read_X509(f.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
        any = true;
    }
    return any ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace
#endif

void trust_extra_ca(CURL* curl, const std::string& pem_file) {
#if defined(__APPLE__)
    curl_easy_setopt(curl, CURLOPT_CAINFO, pem_file.c_str());
#else
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &pem_file);
#endif
}

}  // namespace core
