/*
 * Keeps the signed-in session in the credential store as three entries under CREDENTIAL_SERVICE:
 * the access token, the refresh token and a JSON meta record. Saves, token renewals and logout all
 * take one process-wide mutex, so their writes never interleave; load_stored_session itself takes
 * no lock and reads all three entries in one store exchange. serialize_session_meta writes the
 * meta record, and parse_session_meta reads it back strictly. require_storage and require_remote
 * turn the loaded meta's storage remote into a prefix, and a checked RemotePath is appended
 * directly to it.
 */
#include "core/session.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/rclone.hpp"
#include "core/remote_path.hpp"
#include "platform/credentials.hpp"

namespace zorv {
namespace {

// Account names of the three entries; load_stored_session reads them in this order and relies on
// meta being the third.
constexpr std::string_view kAccessAccount = "access";
constexpr std::string_view kRefreshAccount = "refresh";
constexpr std::string_view kMetaAccount = "meta";

// Held by every change of the stored session: a save's three writes must not mix with another save's, and a
// token renewal's check of what is stored must not be overtaken by a logout or a login before it writes.
std::mutex g_save_mutex;

// Looks the entry up anew for each write, so a failed lookup and a failed write both come back as
// user-facing text.
Result<void> store_entry(std::string_view account, const std::string& text) {
    auto entry = platform::credential_entry(CREDENTIAL_SERVICE, account);
    if (!entry) return fail("Keychain utilgjengelig: " + entry.error());
    if (auto stored = platform::credential_set(*entry, text); !stored) {
        return fail("Keychain (" + std::string(account) + "): " + stored.error());
    }
    return {};
}

// A required member of the meta object with its JSON type, or the failure naming it.
Result<const Json*> member(const Json& object, const char* key) {
    // The pointer points into `object` and stays valid only while that parsed Json lives, which
    // here is within parse_session_meta.
    const auto found = object.find(key);
    if (found == object.end()) return fail(std::string("missing field `") + key + "`");
    return &*found;
}

// A value that is present but not a string fails and names the field; for example, "tier": 3 gives
// "field `tier` is not a string".
Result<std::string> text_member(const Json& object, const char* key) {
    auto value = member(object, key);
    if (!value) return fail(value.error());
    if (!(*value)->is_string()) return fail(std::string("field `") + key + "` is not a string");
    return (*value)->get<std::string>();
}

// The three entries in their order; the first failure ends it, and what was written before it stays. A text
// the store would refuse for its length or form is found before the first write, so such a session never
// leaves new tokens beside the old user and storage.
Result<void> write_session(const StoredSession& session) {
    // The meta text is built once, so the length check and the write below see the same text.
    const std::string meta = serialize_session_meta(session.meta);
    // The pairs refer to the session's strings and to the local `meta`, so they live only for this
    // call.
    const std::pair<std::string_view, const std::string&> entries[] = {
        {kAccessAccount, session.access_token},
        {kRefreshAccount, session.refresh_token},
        {kMetaAccount, meta}};
    for (const auto& [account, text] : entries) {
        if (auto fits = platform::credential_text_fits(text); !fits)
            return fail("Keychain (" + std::string(account) + "): " + fits.error());
    }
    for (const auto& [account, text] : entries) {
        if (auto stored = store_entry(account, text); !stored) return stored;
    }
    return {};
}

}  // namespace

namespace {

// Doubles each quote and wraps the whole value in quotes, so a"b becomes "a""b".
std::string quoted_value(std::string_view value) {
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace

std::string make_box_remote(std::string_view host, std::int64_t port, std::string_view user,
                            std::string_view obscured_password) {
    // Example: host h, port 22, user u:x and pass p give
    // :sftp,host="h",port=22,user="u:x",pass="p":.
    return ":sftp,host=" + quoted_value(host) + ",port=" + std::to_string(port) +
           ",user=" + quoted_value(user) + ",pass=" + quoted_value(obscured_password) + ":";
}

std::string serialize_session_meta(const SessionMeta& meta) {
    Json json = Json::object();
    json["access_exp_ms"] = meta.access_exp_ms;
    json["username"] = meta.username;
    // A missing email is written as null, and parse_session_meta reads null back as no email.
    json["email"] = text_or_null(meta.email);
    json["tier"] = meta.tier;
    json["is_platform_owner"] = meta.is_platform_owner;
    json["box_remote"] = meta.box_remote;
    return to_json_text(json);
}

Result<SessionMeta> parse_session_meta(std::string_view text) {
    auto json = parse_strict(text);
    if (!json) return fail(json.error());
    if (!json->is_object()) return fail("the session record is not a JSON object");

    SessionMeta meta;
    auto expiry = member(*json, "access_exp_ms");
    if (!expiry) return fail(expiry.error());
    // A value that as_int64 does not give fails here and names the field.
    const auto expiry_ms = as_int64(**expiry);
    if (!expiry_ms) return fail("field `access_exp_ms` is not a 64-bit integer");
    meta.access_exp_ms = *expiry_ms;

    auto username = text_member(*json, "username");
    if (!username) return fail(username.error());
    meta.username = std::move(*username);

    // A missing email and a null email both leave meta.email empty; any other type that is not a
    // string fails.
    if (const auto email = json->find("email"); email != json->end() && !email->is_null()) {
        if (!email->is_string()) return fail("field `email` is not a string or null");
        meta.email = email->get<std::string>();
    }

    auto tier = text_member(*json, "tier");
    if (!tier) return fail(tier.error());
    meta.tier = std::move(*tier);

    auto owner = member(*json, "is_platform_owner");
    if (!owner) return fail(owner.error());
    if (!(*owner)->is_boolean()) return fail("field `is_platform_owner` is not a boolean");
    meta.is_platform_owner = (*owner)->get<bool>();

    auto box_remote = text_member(*json, "box_remote");
    if (!box_remote) return fail(box_remote.error());
    meta.box_remote = std::move(*box_remote);
    return meta;
}

Result<void> save_session(const StoredSession& session) {
    // While the lock is held, a renewal's check or a logout's deletes cannot fall between the
    // three writes.
    std::lock_guard lock(g_save_mutex);
    return write_session(session);
}

bool save_renewed_access_token(const StoredSession& renewed_from, const std::string& access_token,
                               std::int64_t access_exp_ms) {
    std::lock_guard lock(g_save_mutex);
    // The session is read anew under the lock. After a logout the read fails, and after a new
    // login the refresh token or storage remote differs, so in both cases nothing is written.
    auto session = load_stored_session();
    if (!session || session->refresh_token != renewed_from.refresh_token ||
        session->meta.box_remote != renewed_from.meta.box_remote) {
        return false;
    }
    session->access_token = access_token;
    session->meta.access_exp_ms = access_exp_ms;
    // All three entries are rewritten. A failure may come after the access entry has already
    // changed and still gives false.
    return write_session(*session).has_value();
}

std::optional<StoredSession> load_stored_session() {
    std::vector<platform::CredentialEntry> entries;
    // This order fixes the indices used below: texts[0] is access, texts[1] is refresh, texts[2]
    // is meta.
    for (const std::string_view account : {kAccessAccount, kRefreshAccount, kMetaAccount}) {
        auto entry = platform::credential_entry(CREDENTIAL_SERVICE, account);
        if (!entry) return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    // The three entries in one exchange with the store: this runs before every storage operation.
    auto texts = platform::credential_get_all(entries);
    // One missing or unreadable entry makes the whole session absent; a partial session is never
    // returned.
    if (!std::ranges::all_of(texts, [](const auto& text) { return text.has_value(); })) return std::nullopt;
    auto meta = parse_session_meta(texts[2].value());
    if (!meta) return std::nullopt;
    return StoredSession{std::move(*texts[0]), std::move(*texts[1]), std::move(*meta)};
}

Result<StorageRemote> require_storage() {
    auto session = load_stored_session();
    if (!session) return fail(std::string(NOT_SIGNED_IN));
    // A session whose meta holds an empty storage remote cannot reach any storage, so it gets its
    // own failure text.
    if (session->meta.box_remote.empty()) return fail(std::string(NO_STORAGE));
    return StorageRemote(std::move(session->meta.box_remote));
}

Result<std::string> StorageRemote::operator()(const RemotePath& path) const {
    // A segment that is the listed text of a server name that is not UTF-8 would reach another item.
    if (auto whole = require_whole_names(box_remote_, path.text()); !whole) return fail(whole.error());
    // The path is appended directly after the remote's closing ":"; the root "" gives the bare
    // remote, and Photos/a.jpg gives the remote followed by Photos/a.jpg.
    return box_remote_ + path.text();
}

Result<std::string> require_remote(const RemotePath& path) {
    // Each call reads the store anew, so a command that names several paths should use
    // require_storage once.
    auto storage = require_storage();
    if (!storage) return fail(storage.error());
    return (*storage)(path);
}

UserInfo user_info_from_session(const StoredSession& session) {
    // Only the fields the pages may see are copied; the tokens, the expiry and the storage remote
    // are left out.
    return {session.meta.username, session.meta.email, session.meta.tier, session.meta.is_platform_owner};
}

Json serialize_user_info(const UserInfo& info) {
    Json json = Json::object();
    json["username"] = info.username;
    json["email"] = text_or_null(info.email);
    json["tier"] = info.tier;
    json["is_platform_owner"] = info.is_platform_owner;
    return json;
}

Json load_session() {
    auto session = load_stored_session();
    // With no session this gives JSON null, which is how the pages learn that nobody is signed in.
    if (!session) return nullptr;
    return serialize_user_info(user_info_from_session(*session));
}

void logout() {
    // Each entry is tried on its own, so a failed lookup or delete of one entry does not stop the
    // others from being deleted.
    std::lock_guard lock(g_save_mutex);
    for (const std::string_view account : {kAccessAccount, kRefreshAccount, kMetaAccount}) {
        auto entry = platform::credential_entry(CREDENTIAL_SERVICE, account);
        if (!entry) continue;
        (void)platform::credential_delete(*entry);
    }
}

}  // namespace zorv
