/*
 * Holds the two server base addresses set at build time, built once on first use.
 */
#include "core/server_urls.hpp"

namespace zorv {

const ServerUrls& built_in_server_urls() {
    static const ServerUrls urls{ZORV_AUTH_BASE_URL, ZORV_API_BASE_URL};
    return urls;
}

}  // namespace zorv
