#include "core/telemetry.hpp"

#include "core/clock.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/login.hpp"
#include "core/session.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "platform/utf8.hpp"

namespace zorv {
namespace {

constexpr const char* kFlagFile = "telemetry.flag";
// The access token is renewed when it expires within this many milliseconds.
constexpr std::int64_t kRenewMarginMs = 60'000;

// A new access token from the authentication server, or none when the renewal fails in any way. It serves
// this report in every case, and is kept only while the stored session is still the one it was renewed for.
std::optional<std::string> renew_access_token(const ServerUrls& servers, const StoredSession& session) {
    Json request = Json::object();
    request["refresh_token"] = session.refresh_token;
    auto answer = http_send({.method = "POST",
                             .url = servers.auth_base_url + "/auth/refresh",
                             .json_body = to_json_text(request)});
    if (!answer || !is_success_status(answer->status)) return std::nullopt;
    auto renewal = read_refresh_answer(answer->body);
    if (!renewal) return std::nullopt;
    (void)save_renewed_access_token(session, renewal->access_token, access_expiry_ms(renewal->expires_in));
    return std::move(renewal->access_token);
}

}  // namespace

bool telemetry_enabled() {
    const auto content = read_small_file(app_data_dir() / kFlagFile);
    if (!content || !platform::valid_utf8(*content)) return true;
    return trim_white_space(*content) != "off";
}

Result<void> set_telemetry_enabled(bool enabled) {
    auto written = write_file_bytes(app_data_dir() / kFlagFile, enabled ? "on" : "off");
    if (!written) return fail("Kunne ikke lagre telemetri-valg: " + written.error());
    return {};
}

std::string telemetry_payload(const ErrorReport& report) {
    Json payload = Json::object();  // keys set in alphabetical order
    payload["app"] = "zorvfiles";
    payload["app_version"] = app_version();
    payload["context"] = text_or_null(report.context);
    payload["level"] = report.level;
    payload["message"] = report.message;
    payload["os"] = "linux";
    payload["route"] = text_or_null(report.route);
    payload["stack"] = text_or_null(report.stack);
    return to_json_text(payload);
}

std::optional<std::string> report_token(const ServerUrls& servers) {
    auto session = load_stored_session();
    if (!session) return std::nullopt;
    if (now_ms() + kRenewMarginMs < session->meta.access_exp_ms) return session->access_token;
    return renew_access_token(servers, *session);
}

void send_error_report(const ServerUrls& servers, const ErrorReport& report) {
    if (!telemetry_enabled()) return;
    const std::optional<std::string> token = report_token(servers);
    HttpRequest request{.method = "POST",
                        .url = servers.api_base_url + "/api/telemetry/error",
                        .json_body = telemetry_payload(report),
                        .time_limit = REPORT_TIME_LIMIT};
    if (token) request.headers.push_back(bearer_authorization(*token));
    (void)http_send(request);  // the answer, or its absence, is not looked at
}

}  // namespace zorv
