#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/server_urls.hpp"
#include "core/session.hpp"

// Signing in: tokens from the authentication server, the storage credentials from the API server, the
// storage password obscured by rclone, and the whole session saved in the credential store as the very last
// step, so a login that fails leaves the session stored before it exactly as it was.
namespace zorv {

// The body of POST /auth/login for the trimmed identifier: compact, keys in alphabetical order, the
// `email` form when the identifier holds "@", else the `username` form.
std::string login_request_body(std::string_view id, std::string_view password);

// `expires_in` of a token answer: a whole number of seconds within the signed 64-bit range, else 900.
std::int64_t expires_in_seconds(const Json& answer);

// now_ms() + expires_in × 1000 in two's-complement 64-bit arithmetic: an absurd server value wraps, as it
// would in the server's own 64-bit arithmetic, instead of being undefined.
std::int64_t access_expiry_ms(std::int64_t expires_in);

// The body of the command `zorv_login`: the new session's UserInfo, or the one text that says why not.
Result<UserInfo> zorv_login(const ServerUrls& servers, std::string_view identifier,
                            std::string_view password);

}  // namespace zorv
