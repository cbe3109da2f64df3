#pragma once

#include <cstdint>
#include <optional>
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

// now_ms() + expires_in × 1000, held to the signed 64-bit range: an absurd lifetime from the server stays
// as far in the future (or the past) as the range reaches, rather than wrapping round to the other end, where
// a token that never expires would count as expired long ago and be renewed before every report.
std::int64_t access_expiry_ms(std::int64_t expires_in);

// What the authentication server's login answer gives: both tokens (never empty), their lifetime and the user
// as far as it tells (a missing or mistyped member counts as absent).
struct TokenAnswer {
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_in = 0;
    std::string username;
    std::optional<std::string> email;
    std::string tier;  // "medlem" when the answer has none
    bool is_platform_owner = false;
};
// Failures: "Kunne ikke tolke svar: " and the reader's text, or "Innlogging ga ingen tokens.".
Result<TokenAnswer> read_token_answer(std::string_view body);

// The storage credentials of GET /api/me/storage: host, user name and password all given, the port 23 when
// it is missing or not a whole number. Failures: "Lagrings-svar: " and the reader's text, or "Ufullstendige
// lagrings-creds fra server.".
struct StorageAnswer {
    std::string host;
    std::int64_t port = 0;
    std::string username;
    std::string password;
};
Result<StorageAnswer> read_storage_answer(std::string_view body);

// A renewal's new access token and its lifetime, from the answer of POST /auth/refresh; none unless the
// answer is an object with a text "access_token".
struct RenewedToken {
    std::string access_token;
    std::int64_t expires_in = 0;
};
std::optional<RenewedToken> read_refresh_answer(std::string_view body);

// The body of the command `zorv_login`: the new session's UserInfo, or the one text that says why not.
Result<UserInfo> zorv_login(const ServerUrls& servers, std::string_view identifier,
                            std::string_view password);

}  // namespace zorv
