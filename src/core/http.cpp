#include "core/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

namespace zorv {
namespace {

constexpr std::chrono::milliseconds kConnectLimit = std::chrono::seconds(15);
// An answer that stops coming for this long fails before its overall limit is up.
constexpr std::chrono::seconds kIdleLimit{30};
constexpr std::string_view kAnswerTooLarge = "the answer is larger than the 1 MiB this client takes";

std::mutex g_limits_mutex;
HttpTimeLimits g_limits;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Watches the headers for their end: a status outside 200 to 299 then stops the exchange before the body;
// a success is announced to the receiver, if there is one, with the body's length when it is known.
struct StatusGate {
    CURL* curl;
    BodyReceiver* receiver = nullptr;
    bool stopped_before_body = false;
};

size_t on_header_line(char* data, size_t size, size_t count, void* gate_pointer) {
    auto& gate = *static_cast<StatusGate*>(gate_pointer);
    const std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(gate.curl, CURLINFO_RESPONSE_CODE, &status);
        // An informational answer (1xx) is followed by the real one.
        if (status >= 200 && !is_success_status(status)) {
            gate.stopped_before_body = true;
            return 0;  // ends the transfer with CURLE_WRITE_ERROR
        }
        if (is_success_status(status) && gate.receiver != nullptr && gate.receiver->on_start) {
            curl_off_t length = -1;
            curl_easy_getinfo(gate.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            gate.receiver->on_start(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
        }
    }
    return size * count;
}

// Hands each piece of a success's body to the receiver; a failure it gives ends the exchange.
struct PieceSink {
    BodyReceiver* receiver;
    std::optional<std::string> failure;
};

size_t pass_piece(char* data, size_t size, size_t count, void* sink_pointer) {
    auto& sink = *static_cast<PieceSink*>(sink_pointer);
    if (auto taken = sink.receiver->on_piece(std::string_view(data, size * count)); !taken) {
        sink.failure = std::move(taken.error());
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    return size * count;
}

bool holds_line_break_or_nul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

struct EasyHandle {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        curl_slist_free_all(headers);
        if (handle != nullptr) curl_easy_cleanup(handle);
    }
};

// The reason phrases of the status codes, in ascending order of the code.
constexpr std::pair<long, std::string_view> kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

std::string_view reason_phrase(long status) {
    const auto* found =
        std::ranges::lower_bound(kReasonPhrases, status, {}, &std::pair<long, std::string_view>::first);
    return found != std::end(kReasonPhrases) && found->first == status ? found->second : std::string_view();
}

}  // namespace

HttpTimeLimits http_time_limits() {
    std::lock_guard lock(g_limits_mutex);
    return g_limits;
}

void set_http_time_limits(const HttpTimeLimits& limits) {
    std::lock_guard lock(g_limits_mutex);
    g_limits = limits;
}

bool is_success_status(long status) {
    return status >= 200 && status <= 299;
}

std::pair<std::string, std::string> bearer_authorization(std::string_view token) {
    return {"Authorization", "Bearer " + std::string(token)};
}

std::string status_text(long status) {
    const std::string_view phrase = reason_phrase(status);
    return std::to_string(status) + " " + (phrase.empty() ? "<unknown status code>" : std::string(phrase));
}

namespace {

// What bounds an exchange besides the connection's own limit: an answer must be in whole by its deadline, a
// download must keep up a minimum speed for as long as it runs.
enum class Exchange { Answer, Download };

// One exchange: the request as given, the body of a success to `receiver`, the headers through the status
// gate. Gives the status, or the client's failure text.
Result<long> perform(const HttpRequest& request, BodyReceiver& receiver, Exchange kind) {
    for (const auto& [name, value] : request.headers) {
        if (holds_line_break_or_nul(name))
            return fail("a header name holds a line break or a NUL character; nothing was sent");
        if (holds_line_break_or_nul(value))
            return fail("the value of the header " + name +
                        " holds a line break or a NUL character; nothing was sent");
    }
    init_curl_once();
    EasyHandle easy;
    if (easy.handle == nullptr)
        return fail(std::string("could not make an HTTP client: ") + curl_easy_strerror(CURLE_FAILED_INIT));
    CURL* curl = easy.handle;

    char error_detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_detail);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    PieceSink sink{&receiver, std::nullopt};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, pass_piece);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    StatusGate gate{curl, &receiver};
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &gate);
    // A proxy's own answer to CONNECT is not the server's: keep it away from the gate.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Every exchange ends: a server that never answers, stops sending or sends a few bytes a second fails it
    // instead of holding it.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectLimit.count()));
    const HttpTimeLimits limits = http_time_limits();
    std::optional<std::chrono::milliseconds> deadline = request.time_limit;
    if (kind == Exchange::Answer) {
        if (!deadline) deadline = limits.answer;
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kIdleLimit.count()));
    } else {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.download_min_bytes_per_second);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.download_window.count()));
    }
    if (deadline) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(deadline->count()));

    if (request.basic_auth) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl, CURLOPT_USERNAME, request.basic_auth->first.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, request.basic_auth->second.c_str());
    }
    if (request.direct) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");

    for (const auto& [name, value] : request.headers) {
        easy.headers = curl_slist_append(easy.headers, (name + ": " + value).c_str());
    }
    if (request.json_body) {
        easy.headers = curl_slist_append(easy.headers, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.json_body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.json_body->size()));
    }
    if (request.method == "POST" && !request.json_body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method != "POST") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // libcurl would add "Expect: 100-continue" to larger bodies and wait for the server's go-ahead first.
    easy.headers = curl_slist_append(easy.headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);

    const CURLcode code = curl_easy_perform(curl);
    if (sink.failure) return fail(std::move(*sink.failure));
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && gate.stopped_before_body)) {
        std::string text = curl_easy_strerror(code);
        if (error_detail[0] != '\0') text += std::string(": ") + error_detail;
        return fail(text);
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace

Result<HttpResponse> http_send(const HttpRequest& request) {
    HttpResponse response;
    bool announced_too_large = false;
    BodyReceiver collect{
        .on_start =
            [&](std::optional<std::uint64_t> length) {
                announced_too_large = length && *length > MAX_ANSWER_BYTES;
            },
        .on_piece = [&](std::string_view piece) -> Result<void> {
            if (announced_too_large || piece.size() > MAX_ANSWER_BYTES - response.body.size())
                return fail(std::string(kAnswerTooLarge));
            response.body.append(piece);
            return {};
        },
    };
    auto status = perform(request, collect, Exchange::Answer);
    if (!status) return fail(status.error());
    response.status = *status;
    return response;
}

Result<long> http_receive(const HttpRequest& request, BodyReceiver& receiver) {
    return perform(request, receiver, Exchange::Download);
}

}  // namespace zorv
