/*
 * Sets up and queries rclone's remote control for one mount. new_rc_endpoint picks a loopback port
 * and two random hex credentials. rc_arguments and rc_environment turn that endpoint into the
 * flags and variables rclone is started with. pending_uploads posts to vfs/stats on that port with
 * basic authentication and hands the body to pending_uploads_in, which adds the file cache's
 * queued and in-progress counts.
 */
#include "storage/mount_rc.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/random.hpp"

namespace zorv {
namespace {

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back. The socket
// is closed before returning, so the port is free at that moment but not held for rclone.
Result<int> free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("no socket for the remote control: " + std::system_category().message(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    // Saved before close, because close may overwrite errno and the bind or getsockname reason
    // would be lost.
    const int error = errno;
    ::close(fd);
    if (!bound) return fail("no free port for the remote control: " + std::system_category().message(error));
    return static_cast<int>(ntohs(address.sin_port));
}

// Returns 0 when the value is not an object, the key is absent, or as_int64 gives no value, so one
// bad field never fails the whole count.
std::int64_t count_field(const Json& object, const char* key) {
    if (!object.is_object()) return 0;
    const auto found = object.find(key);
    if (found == object.end()) return 0;
    return as_int64(*found).value_or(0);
}

}  // namespace

Result<RcEndpoint> new_rc_endpoint() {
    auto port = free_loopback_port();
    if (!port) return fail(port.error());
    auto user = random_hex(24);
    if (!user) return fail(user.error());
    auto password = random_hex(24);
    if (!password) return fail(password.error());
    return RcEndpoint{*port, std::move(*user), std::move(*password)};
}

std::vector<std::string> rc_arguments(const RcEndpoint& rc) {
    return {"--rc", "--rc-addr", "127.0.0.1:" + std::to_string(rc.port)};
}

std::vector<std::pair<std::string, std::optional<std::string>>> rc_environment(const RcEndpoint& rc) {
    return {{"RCLONE_RC_USER", rc.user}, {"RCLONE_RC_PASS", rc.password}};
}

Result<std::int64_t> pending_uploads(const RcEndpoint& rc, std::chrono::milliseconds time_limit) {
    auto response = http_send({.method = "POST",
                               .url = "http://127.0.0.1:" + std::to_string(rc.port) + "/vfs/stats",
                               .json_body = "{}",
                               .time_limit = time_limit,
                               .basic_auth = std::pair(rc.user, rc.password),
                               .direct = true});
    if (!response) return fail(response.error());
    // Any status other than exactly 200 fails, and status_text names the status in the message.
    if (response->status != 200) return fail("vfs/stats answered " + status_text(response->status));
    return pending_uploads_in(response->body);
}

Result<std::int64_t> pending_uploads_in(std::string_view answer) {
    auto stats = parse_json(answer);
    if (!stats || !stats->is_object()) return fail("vfs/stats answered something other than an object");
    const auto cache = stats->find("diskCache");
    if (cache == stats->end()) return 0;  // no file cache: nothing is written back
    const std::int64_t queued = count_field(*cache, "uploadsQueued");
    const std::int64_t uploading = count_field(*cache, "uploadsInProgress");
    // Counts from another program: a sum beyond the range stays at its end rather than wrapping round.
    std::int64_t sum = 0;
    // Overflow needs both counts on the same side of zero, so queued's sign picks the end. For
    // example, queued INT64_MAX plus uploading 1 returns INT64_MAX.
    if (__builtin_add_overflow(queued, uploading, &sum))
        return queued > 0 ? std::numeric_limits<std::int64_t>::max()
                          : std::numeric_limits<std::int64_t>::min();
    return sum;
}

}  // namespace zorv
