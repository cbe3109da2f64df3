/*
 * Signs a user in by chaining two servers and rclone: the login answer's tokens give the bearer
 * token for the storage lookup, whose password rclone obscures, and only then is a StoredSession
 * built and saved. The answer readers share find_member and string_member, so a missing member and
 * a member of the wrong JSON type both fall back to the same default. An error at any step returns
 * before save_session, so nothing is stored.
 */
#include "core/login.hpp"

#include <limits>
#include <optional>

#include "core/clock.hpp"
#include "core/http.hpp"
#include "core/rclone.hpp"
#include "core/text.hpp"
#include "platform/utf8.hpp"

namespace zorv {
namespace {

// Seconds a token is taken to live when the answer gives no usable expires_in.
constexpr std::int64_t kDefaultExpiresIn = 900;
constexpr std::int64_t kDefaultStoragePort = 23;

// A member of an answer as read: missing, or of another JSON type, counts as absent; a value that is not an
// object has no members at all.
const Json* find_member(const Json& answer, const char* key) {
    if (!answer.is_object()) return nullptr;
    const auto found = answer.find(key);
    return found == answer.end() ? nullptr : &*found;
}

// A member of another JSON type counts as absent: {"tier": 3} gives none, so read_token_answer
// falls back to "medlem".
std::optional<std::string> string_member(const Json& answer, const char* key) {
    const Json* value = find_member(answer, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// The storage password obscured by rclone. It goes to rclone's standard input, never onto its command line,
// where every local user could read it. rclone reads one line there: it drops a line feed and all that
// follows it, and a carriage return at the very end. A password that would lose something so is refused; a
// carriage return inside it passes whole.
Result<std::string> obscure_password(const std::string& password) {
    // Examples: "abc\r" is refused, since rclone would drop its last byte; "a\rb" passes whole.
    if (password.find('\n') != std::string::npos || password.ends_with('\r')) {
        return fail(
            "rclone obscure feilet: the storage password holds a line feed or ends in a carriage return, "
            "and rclone would not receive it whole");
    }
    auto output = run_rclone("obscure", {"-"}, {.input = password});
    if (!output) return fail(output.error());
    // Trimming takes off the line end that ends rclone's output, leaving the obscured text alone.
    return trim_white_space(platform::decode_lossy(*output));
}

}  // namespace

std::string login_request_body(std::string_view id, std::string_view password) {
    Json body = Json::object();  // keys set in alphabetical order
    if (id.find('@') != std::string_view::npos) {
        body["email"] = id;
        body["password"] = password;
        body["remember_me"] = true;
    } else {
        body["password"] = password;
        body["remember_me"] = true;
        body["username"] = id;
    }
    return to_json_text(body);
}

// Trace: "expires_in": 3600 gives 3600; "3600" as text, 3600.5 or a member that is absent gives
// 900.
std::int64_t expires_in_seconds(const Json& answer) {
    const Json* value = find_member(answer, "expires_in");
    if (value == nullptr) return kDefaultExpiresIn;
    return as_int64(*value).value_or(kDefaultExpiresIn);
}

// Example: expires_in 900 gives now_ms() + 900000; only an absurd value reaches the clamps below.
std::int64_t access_expiry_ms(std::int64_t expires_in) {
    // Exact in 128 bits: |expires_in × 1000| < 2^73, and now_ms() < 2^63.
    const __int128 expiry = static_cast<__int128>(now_ms()) + static_cast<__int128>(expires_in) * 1000;
    constexpr auto kHighest = std::numeric_limits<std::int64_t>::max();
    constexpr auto kLowest = std::numeric_limits<std::int64_t>::min();
    if (expiry > kHighest) return kHighest;
    if (expiry < kLowest) return kLowest;
    return static_cast<std::int64_t>(expiry);
}

Result<TokenAnswer> read_token_answer(std::string_view body) {
    auto tokens = parse_json(body);
    if (!tokens) return fail("Kunne ikke tolke svar: " + tokens.error());
    TokenAnswer answer;
    // An empty token string counts as missing, like an absent or mistyped one.
    answer.access_token = string_member(*tokens, "access_token").value_or("");
    answer.refresh_token = string_member(*tokens, "refresh_token").value_or("");
    if (answer.access_token.empty() || answer.refresh_token.empty())
        return fail("Innlogging ga ingen tokens.");
    answer.expires_in = expires_in_seconds(*tokens);
    // A null value stands in for an absent "user"; find_member gives nothing on it, as on a "user"
    // that is not an object, so every user field takes its default.
    static const Json kNoUser;
    const Json* user_member = find_member(*tokens, "user");
    const Json& user = user_member != nullptr ? *user_member : kNoUser;
    const Json* owner = find_member(user, "is_platform_owner");
    answer.username = string_member(user, "username").value_or("");
    answer.email = string_member(user, "email");
    answer.tier = string_member(user, "tier").value_or("medlem");
    // Only a JSON true counts: the text "true" or the number 1 gives false.
    answer.is_platform_owner = owner != nullptr && owner->is_boolean() && owner->get<bool>();
    return answer;
}

Result<StorageAnswer> read_storage_answer(std::string_view body) {
    auto credentials = parse_json(body);
    if (!credentials) return fail("Lagrings-svar: " + credentials.error());
    StorageAnswer answer;
    answer.host = string_member(*credentials, "host").value_or("");
    answer.username = string_member(*credentials, "username").value_or("");
    answer.password = string_member(*credentials, "password").value_or("");
    const Json* port_member = find_member(*credentials, "port");
    // A port given as text, such as "22", falls back to 23 like a missing one.
    answer.port =
        port_member != nullptr ? as_int64(*port_member).value_or(kDefaultStoragePort) : kDefaultStoragePort;
    if (answer.host.empty() || answer.username.empty() || answer.password.empty()) {
        return fail("Ufullstendige lagrings-creds fra server.");
    }
    return answer;
}

std::optional<RenewedToken> read_refresh_answer(std::string_view body) {
    auto renewal = parse_json(body);
    // Any failure to read, or an answer that is not an object, gives none with no reason kept.
    if (!renewal || !renewal->is_object()) return std::nullopt;
    const auto token = renewal->find("access_token");
    if (token == renewal->end() || !token->is_string()) return std::nullopt;
    return RenewedToken{token->get<std::string>(), expires_in_seconds(*renewal)};
}

Result<UserInfo> zorv_login(const ServerUrls& servers, std::string_view identifier,
                            std::string_view password) {
    // The trimmed identifier is both tested for emptiness and sent, so " ola " logs in as "ola".
    const std::string id = trim_white_space(identifier);
    if (id.empty() || password.empty()) return fail("Fyll inn e-post/brukernavn og passord.");

    auto login = http_send({.method = "POST",
                            .url = servers.auth_base_url + "/auth/login",
                            .json_body = login_request_body(id, password)});
    if (!login) return fail("Nettverksfeil: " + login.error());
    // 429 is tested before the general success test, which would otherwise report it as wrong
    // credentials.
    if (login->status == 429) return fail("For mange forsøk — vent litt og prøv igjen.");
    if (!is_success_status(login->status)) return fail("Feil e-post/brukernavn eller passord.");
    auto tokens = read_token_answer(login->body);
    if (!tokens) return fail(tokens.error());

    // The storage lookup uses the access token just received; nothing has been stored yet.
    auto storage = http_send({.method = "GET",
                              .url = servers.api_base_url + "/api/me/storage",
                              .headers = {bearer_authorization(tokens->access_token)}});
    if (!storage) return fail("Lagrings-oppslag feilet: " + storage.error());
    if (!is_success_status(storage->status)) {
        return fail("Kunne ikke koble til lagring (HTTP " + status_text(storage->status) + ").");
    }
    auto credentials = read_storage_answer(storage->body);
    if (!credentials) return fail(credentials.error());

    // Obscuring comes before the session is built, so an rclone failure leaves the stored session
    // untouched.
    auto obscured = obscure_password(credentials->password);
    if (!obscured) return fail(obscured.error());

    StoredSession session;
    session.access_token = tokens->access_token;
    session.refresh_token = tokens->refresh_token;
    session.meta.box_remote =
        make_box_remote(credentials->host, credentials->port, credentials->username, *obscured);
    session.meta.access_exp_ms = access_expiry_ms(tokens->expires_in);
    session.meta.username = tokens->username;
    session.meta.email = tokens->email;
    session.meta.tier = tokens->tier;
    session.meta.is_platform_owner = tokens->is_platform_owner;
    if (auto saved = save_session(session); !saved) return fail(saved.error());
    return user_info_from_session(session);
}

}  // namespace zorv
