#include "core/sys/trust.hpp"

#include "core/sys/platform.hpp"

#if defined(__APPLE__)
#include <unistd.h>

#include <cstring>
#endif

namespace core {

void use_system_trust(CURL* curl) {
#if defined(__APPLE__)
    // Secure Transport trusts the keychain by itself. A libcurl built on
    // OpenSSL (as bundled from Homebrew) would look for its build machine's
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

}  // namespace core
