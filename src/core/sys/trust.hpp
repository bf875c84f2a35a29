// How TLS peers are verified against the system's trust.
#pragma once
#include <curl/curl.h>

namespace core {

// Points the transfer at the system's certificate authorities in the cheapest
// way this system offers.
void use_system_trust(CURL* curl);

}  // namespace core
