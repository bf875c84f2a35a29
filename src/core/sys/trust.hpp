// How TLS peers are verified against the system's trust.
#pragma once
#include <curl/curl.h>

#include <string>

namespace core {

// Points the transfer at the system's certificate authorities in the cheapest
// way this system offers.
void use_system_trust(CURL* curl);

// Demo and test builds: trusts the CA certificates in a PEM file too (the
// file's name must outlive the transfer). With OpenSSL beside the system's
// roots; Secure Transport (macOS) can only be given the file instead of the
// keychain, which suits loopback servers signed by that CA alone.
void trust_extra_ca(CURL* curl, const std::string& pem_file);

}  // namespace core
