#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/server_urls.hpp"
#include "platform/child_process.hpp"

// tools/devserver, the stand-in for the maker's servers, started on free loopback ports for one test and
// stopped with it. Its control interface scripts answers and shows what it received.
namespace zorv::test {

// A scripted answer in full.
struct ScriptedAnswer {
    int status = 200;
    std::string body{};
    int times = 1;
    std::chrono::milliseconds delay{};
    // A Content-Length other than the body's own: the body then ends short of what it announced.
    std::optional<std::int64_t> declared_length{};
    // With declared_length: how long the connection stays open after the body before it is closed.
    std::chrono::milliseconds hold{};
    // The body is this file of the updates folder instead.
    std::optional<std::string> file{};
    // No Content-Length: the body ends when the connection closes.
    bool unsized = false;
    // This many blanks after the body (JSON white space: an answer of any size whose JSON still reads).
    std::int64_t padding = 0;
    // The body goes out this many bytes at a time, one piece a second (0: at once).
    int drip_bytes_per_second = 0;
};

class DevServer {
  public:
    // `args` go to devserver.py (for example {"--storage", DIR} or {"--updates", DIR}). Throws when it does
    // not come up.
    explicit DevServer(std::vector<std::string> args = {});
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    const ServerUrls& urls() const { return urls_; }
    // The update host's base URL (its files are under /updates/files/).
    const std::string& updates_url() const { return updates_url_; }

    // The next `times` requests to `path` get this answer instead of the normal one.
    void script(std::string_view path, int status, std::string_view body, int times = 1,
                std::chrono::milliseconds delay = {}) const;
    void script(std::string_view path, const ScriptedAnswer& answer) const;

    // Forgets the scripts and the requests received so far.
    void reset() const;

    // Every request received so far to `path` (all paths when empty), oldest first: objects with "server",
    // "method", "path", "headers" ([[name, value], …]) and "body".
    std::vector<Json> requests(std::string_view path = {}) const;

  private:
    ServerUrls urls_;
    std::string updates_url_;
    std::optional<platform::ChildHandle> process_;
};

// The value of a recorded request's header (names compared without case), if it has one.
std::optional<std::string> header(const Json& request, std::string_view name);

}  // namespace zorv::test
