#pragma once

#include <string>

namespace zorv {

// The base URLs of the maker's two servers, without a trailing "/"; request paths are appended directly.
struct ServerUrls {
    std::string auth_base_url;  // the authentication server: /auth/login, /auth/refresh
    std::string api_base_url;   // the API server: /api/me/storage, /api/telemetry/error
};

// The addresses fixed when the program was built (CMake: ZORV_AUTH_BASE_URL, ZORV_API_BASE_URL). The
// commands always use these; the functions behind them take the addresses so tests can run many servers.
const ServerUrls& built_in_server_urls();

}  // namespace zorv
