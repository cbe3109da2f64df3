#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"
#include "core/remote_path.hpp"
#include "core/result.hpp"

// The signed-in session. It lives only in the system's credential store, in three entries, and is read anew
// by every operation that needs it: nothing is cached, so a logout or a new login is in force for the very
// next operation.
namespace zorv {

inline constexpr std::string_view CREDENTIAL_SERVICE = "no.tessko.karvelid";

inline constexpr std::string_view NOT_SIGNED_IN = "Ikke innlogget.";
inline constexpr std::string_view NO_STORAGE = "Ingen lagringsplass tilknyttet — logg ut og inn igjen.";

// The storage remote of an SFTP account: ":sftp,host=HOST,port=PORT,user=USER,pass=OBSCURED:". The texts
// are set in double quotes (a quote inside doubled), as rclone's connection-string reader takes them, so that
// no ",", ":" or quote in what the server sent can end a value early or add a parameter of its own: a user
// name "u:x" would otherwise end the parameters and leave the password in the path, where rclone prints it.
// A remote stored before the values were quoted reads as it always did.
std::string make_box_remote(std::string_view host, std::int64_t port, std::string_view user,
                            std::string_view obscured_password);

// The signed-in user as the `meta` entry keeps it, in this field order.
struct SessionMeta {
    std::int64_t access_exp_ms = 0;  // when the access token expires, milliseconds since 1970
    std::string username;
    std::optional<std::string> email;
    std::string tier;
    bool is_platform_owner = false;
    // make_box_remote's text, a remote path appended directly after it.
    std::string box_remote;
};

// A whole session, held only while one command runs.
struct StoredSession {
    std::string access_token;
    std::string refresh_token;
    SessionMeta meta;
};

// The view of a session that the pages get: never a token, the expiry or the storage remote.
struct UserInfo {
    std::string username;
    std::optional<std::string> email;
    std::string tier;
    bool is_platform_owner = false;
};

// Compact JSON with exactly the six keys in field order.
std::string serialize_session_meta(const SessionMeta& meta);
// Strict: white space may surround the object, nothing may follow it, a key may not occur twice; keys in any
// order, unknown keys skipped; `email` may be missing or null, the other five are required with their types
// (`access_exp_ms` a whole number within the signed 64-bit range).
Result<SessionMeta> parse_session_meta(std::string_view text);

// Writes the three entries (access, refresh, meta) in that order; the first failure ends it, and what was
// written before it stays. Two saves never interleave their writes.
Result<void> save_session(const StoredSession& session);

// Stores a renewed access token and its expiry in the session they were renewed for, and only there: under
// the lock that every save and the logout take, the entries are read anew and rewritten only while they still
// hold `renewed_from`'s refresh token and storage remote. A logout, or a login, that came while the renewal
// was under way thus stays in force. True when the token was stored.
bool save_renewed_access_token(const StoredSession& renewed_from, const std::string& access_token,
                               std::int64_t access_exp_ms);

// The stored session, or none when any entry is missing, the store fails or `meta` does not read. Silent.
std::optional<StoredSession> load_stored_session();

// The one gate of every storage operation: the storage remote followed by the path. Failures: NOT_SIGNED_IN,
// NO_STORAGE.
Result<std::string> require_remote(const RemotePath& path);

// The gate for a command that names several paths on the storage (a rename's old and new name, say): the
// session is read once, and every path gets its remote from that reading.
class StorageRemote {
  public:
    explicit StorageRemote(std::string box_remote) : box_remote_(std::move(box_remote)) {}
    // What require_remote gives for `path`, with its refusal of a path that names a server name that is not
    // UTF-8 by its listed text.
    Result<std::string> operator()(const RemotePath& path) const;

  private:
    std::string box_remote_;
};
// Failures as require_remote's.
Result<StorageRemote> require_storage();

UserInfo user_info_from_session(const StoredSession& session);
Json serialize_user_info(const UserInfo& info);

// The bodies of the commands `load_session` (UserInfo or null) and `logout` (deletes all three entries,
// ignoring every failure, never in the middle of a save). Neither ever fails.
Json load_session();
void logout();

}  // namespace zorv
