#include "core/sys/trust.hpp"

#include "core/sys/platform.hpp"

namespace core {

void use_system_trust(CURL* curl) {
#if defined(__APPLE__)
    // The keychain's trust settings, not a bundle file the Mac does not keep.
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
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
