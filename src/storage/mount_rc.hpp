#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/child_process.hpp"

// rclone's remote control for a running mount, on loopback with credentials made for that mount alone. The
// program asks it one thing: how many files still wait in the write-back queue, so that ending the mount
// never drops a file written to the drive before it reached the storage.
namespace zorv {

struct RcEndpoint {
    int port = 0;
    std::string user;
    std::string password;
};

// A free loopback port and fresh random credentials.
Result<RcEndpoint> new_rc_endpoint();

// What rclone is started with to serve it: arguments (never the credentials, which a command line would show
// every local user) and the variables that carry the credentials.
std::vector<std::string> rc_arguments(const RcEndpoint& rc);
std::vector<std::pair<std::string, std::optional<std::string>>> rc_environment(const RcEndpoint& rc);

// Files queued for upload plus files uploading, as rclone's vfs/stats tells them; a failure when the remote
// control does not answer within `time_limit`.
Result<std::int64_t> pending_uploads(const RcEndpoint& rc, std::chrono::milliseconds time_limit);

// The same count read from vfs/stats' answer: "uploadsQueued" plus "uploadsInProgress" of "diskCache" (a
// count that is missing or not a whole number counts 0; no "diskCache" at all, no file cache: 0). A failure
// when the answer is not a JSON object.
Result<std::int64_t> pending_uploads_in(std::string_view answer);

}  // namespace zorv
