#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

// The HTTPS client for the maker's servers, on libcurl. Certificates are always verified; proxies come from
// the usual environment variables (https_proxy, http_proxy, all_proxy, no_proxy), which libcurl reads
// itself. Redirects are not followed, so a token never travels to an address it was not meant for.
namespace zorv {

struct HttpRequest {
    std::string method{};  // "GET" or "POST"
    std::string url{};
    std::vector<std::pair<std::string, std::string>> headers{};
    // Sent as the body with Content-Type: application/json.
    std::optional<std::string> json_body{};
    // An overall limit for the whole exchange. None: an answer gets the standard one (HttpTimeLimits), a
    // download only its minimum speed.
    std::optional<std::chrono::milliseconds> time_limit{};
    // User name and password for HTTP basic authentication.
    std::optional<std::pair<std::string, std::string>> basic_auth{};
    // Straight to the address, never through a proxy (for services of this machine on loopback).
    bool direct = false;
};

struct HttpResponse {
    long status = 0;
    // Read only for a success (200 to 299). Any other status decides the answer by itself: the exchange
    // ends as soon as the headers are in, so a refusal whose body is cut short or never ends is still a
    // refusal, and at once.
    std::string body;
};

// The most an answer held in memory may hold (login, the API, the update manifest): a larger one fails the
// exchange as soon as it is known to be larger, and never fills the memory.
inline constexpr std::size_t MAX_ANSWER_BYTES = 1 << 20;

// How long exchanges may take. The defaults are the program's; tests shorten them, so that a server that
// drips its answer fails within seconds instead of a minute.
struct HttpTimeLimits {
    // An answer held in memory arrives whole within this time, unless the request sets its own limit.
    std::chrono::milliseconds answer = std::chrono::seconds(60);
    // A body taken piece by piece (an update package) must come at least this fast...
    long download_min_bytes_per_second = 1024;
    // ...over any stretch of this length (whole seconds).
    std::chrono::seconds download_window = std::chrono::seconds(60);
};

HttpTimeLimits http_time_limits();
// For every exchange that starts after it; exchanges already under way keep the limits they began with.
void set_http_time_limits(const HttpTimeLimits& limits);

// Sends the request and waits for the response, whose body is held in memory: at most MAX_ANSWER_BYTES of
// it, and the whole exchange within its time limit. A connection gets 15 s, and an exchange fails early when
// nothing at all arrives for 30 s. The failure (nothing sent, no response, a success whose body does not
// arrive whole, is too large or is late) is the client's own text. A header whose name or value holds a line
// break or a NUL character is refused before anything is sent: it would end its line early and could add
// headers of its own.
Result<HttpResponse> http_send(const HttpRequest& request);

// Takes a success's body piece by piece, for a body too large to hold (a download to a file).
struct BodyReceiver {
    // Once, when the headers of a success are in: the body's length, when the server announced it.
    std::function<void(std::optional<std::uint64_t> content_length)> on_start{};
    // Each piece of the body, in order. A failure ends the exchange, and http_receive gives its text.
    std::function<Result<void>(std::string_view piece)> on_piece{};
};

// Like http_send, but the body of a success goes to `receiver` as it arrives and is never held whole, and
// it has no size limit and no deadline of its own (unless the request sets one): it fails when it comes
// slower than the minimum download speed for the whole window (HttpTimeLimits). Gives the status; a body that
// ends short of its announced length is a failure.
Result<long> http_receive(const HttpRequest& request, BodyReceiver& receiver);

// True for a status from 200 to 299.
bool is_success_status(long status);

// The Authorization header that carries a bearer token.
std::pair<std::string, std::string> bearer_authorization(std::string_view token);

// "404 Not Found": the status and its standard reason phrase, or "<unknown status code>" for a code without.
std::string status_text(long status);

}  // namespace zorv
