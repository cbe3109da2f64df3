#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/server_urls.hpp"

// Error reports from the pages to the API server, unless the user switched them off (telemetry.flag in the
// data folder). A report is best effort from end to end: nothing about it ever reaches the page. It is also
// the one place where the access token is renewed.
namespace zorv {

// The arguments of `telemetry_report`, as the pages' error reporter sends them.
struct ErrorReport {
    std::string level;
    std::string message;
    std::optional<std::string> stack;
    std::optional<std::string> context;  // a JSON text from the page, sent on as a string
    std::optional<std::string> route;
};

inline constexpr std::chrono::seconds REPORT_TIME_LIMIT{5};

// On unless telemetry.flag, trimmed of white space, reads exactly "off".
bool telemetry_enabled();
// Writes "on" or "off". Failure: "Kunne ikke lagre telemetri-valg: " and the file system's text.
Result<void> set_telemetry_enabled(bool enabled);

// The report body: compact, keys in alphabetical order.
std::string telemetry_payload(const ErrorReport& report);

// The bearer token for a report: the stored access token while it is valid for more than another minute,
// else a renewed one (stored while the session is still the one it was renewed for), else none (no
// session, or the renewal failed).
std::optional<std::string> report_token(const ServerUrls& servers);

// The body of the command `telemetry_report`: sends the report when reports are on; waits for the answer at
// most REPORT_TIME_LIMIT and drops it unread.
void send_error_report(const ServerUrls& servers, const ErrorReport& report);

}  // namespace zorv
