// The credential store on the Secret Service. Each entry is one item of the default collection, found by its
// two attributes `service` and `account`. Entries are written and removed through libsecret; they are read
// with the service's own calls where that can be (see "Reading straight from the Secret Service"), else
// through libsecret.
//
// A blocking call would wait as long as the keyring takes; a keyring that is locked with no one to unlock
// it, or a daemon that hangs, would hold the caller (the window thread, for some commands) for ever. So every
// exchange runs asynchronous calls on a private main context and is cancelled at the time-out. libsecret's
// lookups by D-Bus object path (one request for several items) are in its "unstable" part, unchanged since
// libsecret 0.7.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/credentials.hpp"
#include "platform/secret_transfer.hpp"

namespace zorv::platform {
namespace {

std::atomic<long long> g_timeout_ms{DEFAULT_CREDENTIAL_TIMEOUT.count()};

const SecretSchema* entry_schema() {
    // Matching by the attributes alone lets other tools (secret-tool) find and clean up the entries.
    static const SecretSchema schema = {
        "no.tessko.karvelid.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

constexpr const char* kMissing = "no such entry in the keyring";

std::string timeout_text() {
    const long long ms = g_timeout_ms.load();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Asynchronous calls to the keyring (libsecret's, or D-Bus calls of the service's own), waited for on a main
// context of their own, with one time limit for the whole exchange however many calls it takes.
class Exchange {
  public:
    // Where one call's completion lands: give `&Exchange::on_done` and the slot to the call.
    struct Slot {
        Slot() = default;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() {
            if (result != nullptr) g_object_unref(result);
        }
        GAsyncResult* result = nullptr;
    };

    Exchange() : Exchange(std::chrono::milliseconds(g_timeout_ms.load())) {}
    explicit Exchange(std::chrono::milliseconds limit)
        : context_(g_main_context_new()),
          cancellable_(g_cancellable_new()),
          timer_(g_timeout_source_new(static_cast<guint>(limit.count()))),
          deadline_(std::chrono::steady_clock::now() + limit) {
        g_main_context_push_thread_default(context_);
        g_source_set_callback(
            timer_,
            [](gpointer self) -> gboolean {
                auto* exchange = static_cast<Exchange*>(self);
                exchange->timed_out_ = true;
                g_cancellable_cancel(exchange->cancellable_);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(timer_, context_);
    }
    ~Exchange() {
        g_source_destroy(timer_);
        g_source_unref(timer_);
        g_object_unref(cancellable_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool timed_out() const { return timed_out_; }
    std::chrono::steady_clock::time_point deadline() const { return deadline_; }
    // Ends the exchange as its time limit does, for a wait spent outside its context.
    void give_up() {
        timed_out_ = true;
        g_cancellable_cancel(cancellable_);
    }
    static void on_done(GObject*, GAsyncResult* result, gpointer slot) {
        static_cast<Slot*>(slot)->result = G_ASYNC_RESULT(g_object_ref(result));
    }

    // Runs the context until every call of `slots` has completed. Once the time limit has passed, the
    // calls are cancelled, and a cancelled D-Bus call completes at once with G_IO_ERROR_CANCELLED.
    void wait(std::span<Slot> slots) {
        const auto done = [&] {
            return std::ranges::all_of(slots, [](const Slot& slot) { return slot.result != nullptr; });
        };
        while (!done()) g_main_context_iteration(context_, TRUE);
    }
    void wait(Slot& slot) { wait(std::span<Slot>(&slot, 1)); }

    // The failure text for an error a finished call reported.
    std::string failure(GError* error) const {
        std::string text = timed_out_
                               ? "the keyring did not answer within " + timeout_text()
                               : std::string(error != nullptr ? error->message : "unknown keyring error");
        if (error != nullptr) g_error_free(error);
        return text;
    }

  private:
    GMainContext* context_;
    GCancellable* cancellable_;
    GSource* timer_;
    std::chrono::steady_clock::time_point deadline_;
    bool timed_out_ = false;
};

using Secret = std::expected<std::string, std::string>;

// The item that holds an entry, as libsecret's own lookup picks it among several with the same attributes:
// the first unlocked one, else the first locked one.
struct FoundItem {
    std::string path;
    bool locked = false;
};

std::optional<FoundItem> first_item(gchar** unlocked, gchar** locked) {
    if (unlocked != nullptr && unlocked[0] != nullptr) return FoundItem{unlocked[0], false};
    if (locked != nullptr && locked[0] != nullptr) return FoundItem{locked[0], true};
    return std::nullopt;
}

constexpr const char* kServiceName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";

using BusRef = std::unique_ptr<GDBusConnection, decltype(&g_object_unref)>;

// The session bus, as libsecret's proxies use it too.
std::expected<BusRef, std::string> session_bus(Exchange& exchange) {
    Exchange::Slot connected;
    g_bus_get(G_BUS_TYPE_SESSION, exchange.cancellable(), &Exchange::on_done, &connected);
    exchange.wait(connected);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(connected.result, &error);
    if (bus == nullptr) return std::unexpected(exchange.failure(error));
    return BusRef(bus, g_object_unref);
}

// A D-Bus call's reply; none when the call failed (its error dropped: the caller falls back).
struct Reply {
    GVariant* value = nullptr;
    Reply() = default;
    explicit Reply(GVariant* reply) : value(reply) {}
    Reply(Reply&& other) noexcept : value(std::exchange(other.value, nullptr)) {}
    Reply& operator=(Reply&&) = delete;
    ~Reply() {
        if (value != nullptr) g_variant_unref(value);
    }
    explicit operator bool() const { return value != nullptr; }
};

Reply reply_of(GDBusConnection* bus, const Exchange::Slot& slot) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(bus, slot.result, &error);
    if (error != nullptr) g_error_free(error);
    return Reply(reply);
}

// --- One life of the service -------------------------------------------------------------------------------
//
// The Secret Service is a program of its own that may end and start again while this one runs (gnome-keyring
// restarted, KeePassXC closed and opened again). The new one takes over the service's name, under a unique
// bus name of its own, and knows nothing of the sessions opened with the old one. It may even number its
// sessions as the old one did (gnome-keyring does): a call that names an old session at the service's name
// can then land in one of this process's sessions with the new service, under another key, and the secret
// it carries is stored as garbage or refused ("The secret was transferred or encrypted in an invalid way").
// So what this process keeps of the service (the reads' session, libsecret's proxy with its own session) is
// kept with the unique name of the service that made it, of one service at a time: whatever is kept for
// another service is dropped as soon as a new one is heard from.
// - The reads' calls in a kept session go to that unique name, which the bus refuses at once once that
//   service has gone; the read then starts again with a new session, at the service's name (one round trip
//   more, with the bus daemon alone, only after the service has gone).
// - libsecret's proxy sends most of its calls to the service's name, whoever holds it (libsecret 0.20 gives
//   every proxy that name, whatever name it is opened with), so before each use the bus is asked who holds
//   the name (one round trip with the bus daemon alone, for writes and removals; a read that has just heard
//   from the service asks nothing). A proxy made for another service is dropped and a new one made, as in a
//   program just started.
// libsecret's own shared proxies (secret_service_get, and the one secret_password_store uses) are never
// used: nothing here would notice their service going, and they would keep its session for good.

// The session this process opened with the service `owner`. Every copy of its key is wiped when it goes.
struct DirectSession {
    std::string owner;  // the unique bus name of the service that opened it
    std::string path;
    secret_transfer::Key key{};

    DirectSession(std::string service, std::string session_path, const secret_transfer::Key& agreed)
        : owner(std::move(service)), path(std::move(session_path)), key(agreed) {}
    DirectSession(const DirectSession&) = default;
    DirectSession& operator=(const DirectSession&) = default;
    ~DirectSession() { ::explicit_bzero(key.data(), key.size()); }
};

// What is kept of the service that last answered. The service ends a session when the bus connection that
// opened it goes, so the connection is kept open with it.
struct KeptService {
    GDBusConnection* bus = nullptr;  // a reference of its own
    std::string owner;
    std::optional<DirectSession> session;
    SecretService* proxy = nullptr;  // a reference of its own
};

std::mutex g_kept_mutex;
KeptService g_kept;
std::timed_mutex g_setup_mutex;  // held while libsecret sets up a proxy

// What was kept of a service no longer in use, released only once the lock is left: a proxy's finalizing
// calls into GLib at length.
struct Dropped {
    SecretService* proxy = nullptr;
    GDBusConnection* bus = nullptr;
    Dropped() = default;
    Dropped(const Dropped&) = delete;
    Dropped& operator=(const Dropped&) = delete;
    ~Dropped() {
        if (proxy != nullptr) g_object_unref(proxy);
        if (bus != nullptr) g_object_unref(bus);
    }
};

// Makes the kept things those of the service `owner` on `bus`, dropping what was kept of another service.
// Called with the lock held.
void adopt_locked(GDBusConnection* bus, const std::string& owner, Dropped& dropped) {
    if (g_kept.bus == bus && g_kept.owner == owner) return;
    if (g_kept.bus != bus) dropped.bus = std::exchange(g_kept.bus, G_DBUS_CONNECTION(g_object_ref(bus)));
    g_kept.owner = owner;
    g_kept.session.reset();
    dropped.proxy = std::exchange(g_kept.proxy, nullptr);
}

bool kept_for_locked(GDBusConnection* bus, const std::string& owner) {
    return g_kept.bus == bus && g_kept.owner == owner && !g_dbus_connection_is_closed(bus);
}

std::optional<DirectSession> kept_session(GDBusConnection* bus) {
    std::lock_guard lock(g_kept_mutex);
    if (g_kept.bus != bus || g_dbus_connection_is_closed(bus)) return std::nullopt;
    return g_kept.session;
}

void keep_session(GDBusConnection* bus, const DirectSession& session) {
    Dropped dropped;
    std::lock_guard lock(g_kept_mutex);
    adopt_locked(bus, session.owner, dropped);
    g_kept.session = session;
}

// Forgets the session the service `owner` no longer takes; libsecret's proxy of it stays.
void forget_session(GDBusConnection* bus, const std::string& owner) {
    std::lock_guard lock(g_kept_mutex);
    if (kept_for_locked(bus, owner)) g_kept.session.reset();
}

// Forgets everything kept of the service `owner` (which has gone), unless another is kept by now.
void forget_service(GDBusConnection* bus, const std::string& owner) {
    Dropped dropped;
    std::lock_guard lock(g_kept_mutex);
    if (!kept_for_locked(bus, owner)) return;
    g_kept.session.reset();
    dropped.proxy = std::exchange(g_kept.proxy, nullptr);
}

// A reference to libsecret's proxy.
using ProxyRef = std::unique_ptr<SecretService, decltype(&g_object_unref)>;

std::optional<ProxyRef> kept_proxy(GDBusConnection* bus, const std::string& owner) {
    std::lock_guard lock(g_kept_mutex);
    if (!kept_for_locked(bus, owner) || g_kept.proxy == nullptr) return std::nullopt;
    return ProxyRef(SECRET_SERVICE(g_object_ref(g_kept.proxy)), g_object_unref);
}

void keep_proxy(GDBusConnection* bus, const std::string& owner, SecretService* proxy) {
    Dropped dropped;
    std::lock_guard lock(g_kept_mutex);
    adopt_locked(bus, owner, dropped);
    // Another thread may have made one for the same service at the same time: the first one stays.
    if (g_kept.proxy == nullptr) g_kept.proxy = SECRET_SERVICE(g_object_ref(proxy));
}

// The unique name of the service that holds the service's name now; empty when none does.
std::string name_owner(GDBusConnection* bus, Exchange& exchange) {
    Exchange::Slot asked;
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(s)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, exchange.cancellable(), &Exchange::on_done, &asked);
    exchange.wait(asked);
    const Reply reply = reply_of(bus, asked);
    if (!reply) return {};
    const gchar* owner = nullptr;
    g_variant_get(reply.value, "(&s)", &owner);
    return owner;
}

// libsecret's proxy of the service that holds the name now, with a session: `owner` when the caller has just
// heard from it, else the one the bus names. Made anew (as libsecret does in a program just started, starting
// the service when the bus can) when none is kept for that service.
std::expected<ProxyRef, std::string> libsecret_proxy(Exchange& exchange, std::string owner) {
    auto bus = session_bus(exchange);
    if (!bus) return std::unexpected(bus.error());
    if (owner.empty()) owner = name_owner(bus->get(), exchange);
    if (!owner.empty()) {
        if (auto kept = kept_proxy(bus->get(), owner)) return std::move(*kept);
    }
    if (exchange.timed_out()) return std::unexpected(exchange.failure(nullptr));
    // Threads that meet a new service together wait for the first one's proxy rather than each setting up
    // one: a set-up is a dozen round trips, and a proxy set up on a main context that is gone when it goes
    // leaves a few bytes of GLib's behind for good.
    std::unique_lock setting_up(g_setup_mutex, std::defer_lock);
    if (!setting_up.try_lock_until(exchange.deadline())) {
        exchange.give_up();
        return std::unexpected(exchange.failure(nullptr));
    }
    if (!owner.empty()) {
        if (auto kept = kept_proxy(bus->get(), owner)) return std::move(*kept);
    }
    Exchange::Slot opened;
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, exchange.cancellable(),
                        &Exchange::on_done, &opened);
    exchange.wait(opened);
    GError* error = nullptr;
    SecretService* proxy = secret_service_open_finish(opened.result, &error);
    if (proxy == nullptr) return std::unexpected(exchange.failure(error));
    // The service its session is with: the one its set-up asked the bus for, which may be another than the
    // one the bus named before, should the service have started anew in between.
    if (gchar* made_for = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(proxy)); made_for != nullptr) {
        keep_proxy(bus->get(), made_for, proxy);
        g_free(made_for);
    }
    return ProxyRef(proxy, g_object_unref);
}

// --- Reading straight from the Secret Service ------------------------------------------------------------
//
// libsecret's lookups first set up a proxy of the service (its properties, its owner, a start request) and
// a session: about a dozen round trips through the bus daemon, each of which waits for two other processes
// to be scheduled. On a busy machine that was 25-35 ms of every storage command. The reads below speak the
// Secret Service's own calls instead: one session per process (OpenSession, with the same encryption
// libsecret asks for), then for each read the searches together and one GetSecrets; the first read asks
// for the session together with its searches, so a command's one read is two round trips with the
// service. Anything they do not expect (an item only in a locked collection, which may need a prompt to
// unlock; a service that does not offer the encryption; a session the service no longer knows; an answer
// of another shape, a secret that does not decrypt) leaves the read to libsecret.

// A secret read but not handed over (the read is left to libsecret after all) is wiped.
void wipe(std::vector<Secret>& secrets) {
    for (Secret& secret : secrets) {
        if (secret) ::explicit_bzero(secret->data(), secret->size());
    }
}

void call_service(GDBusConnection* bus, Exchange& exchange, const char* destination, const char* method,
                  GVariant* arguments, const char* reply_type, Exchange::Slot& slot) {
    g_dbus_connection_call(bus, destination, kServicePath, kServiceInterface, method, arguments,
                           G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, exchange.cancellable(),
                           &Exchange::on_done, &slot);
}

std::span<const unsigned char> bytes_of(GVariant* array) {
    gsize length = 0;
    const void* data = g_variant_get_fixed_array(array, &length, 1);
    return {static_cast<const unsigned char*>(data), length};
}

// Sends the request for a session to whichever service holds the name; its answer, which says which one that
// was, lands in `opened`.
std::optional<secret_transfer::KeyAgreement> request_session(GDBusConnection* bus, Exchange& exchange,
                                                             Exchange::Slot& opened) {
    auto agreement = secret_transfer::KeyAgreement::start();
    if (!agreement) return std::nullopt;
    const auto& ours = agreement->public_key();
    GDBusMessage* request =
        g_dbus_message_new_method_call(kServiceName, kServicePath, kServiceInterface, "OpenSession");
    g_dbus_message_set_body(
        request, g_variant_new("(sv)", secret_transfer::ALGORITHM,
                               g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, ours.data(), ours.size(), 1)));
    g_dbus_connection_send_message_with_reply(bus, request, G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr,
                                              exchange.cancellable(), &Exchange::on_done, &opened);
    g_object_unref(request);
    return std::move(*agreement);
}

// The session the service opened, from its answer in `opened`.
std::optional<DirectSession> opened_session(GDBusConnection* bus,
                                            const secret_transfer::KeyAgreement& agreement,
                                            const Exchange::Slot& opened) {
    GDBusMessage* answer = g_dbus_connection_send_message_with_reply_finish(bus, opened.result, nullptr);
    if (answer == nullptr) return std::nullopt;
    const auto release_answer =
        std::unique_ptr<GDBusMessage, decltype(&g_object_unref)>(answer, g_object_unref);
    GVariant* body = g_dbus_message_get_body(answer);
    const gchar* owner = g_dbus_message_get_sender(answer);
    if (g_dbus_message_get_message_type(answer) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN || body == nullptr ||
        !g_variant_is_of_type(body, G_VARIANT_TYPE("(vo)")) || owner == nullptr)
        return std::nullopt;
    GVariant* output = nullptr;
    const gchar* path = nullptr;
    g_variant_get(body, "(v&o)", &output, &path);
    const Reply theirs(output);
    // "/" is the path of no session: what a service answers that sends secrets in the clear.
    if (!g_variant_is_of_type(theirs.value, G_VARIANT_TYPE_BYTESTRING) || std::string_view(path) == "/")
        return std::nullopt;
    auto key = agreement.finish(bytes_of(theirs.value));
    if (!key) return std::nullopt;
    DirectSession session(owner, path, *key);
    ::explicit_bzero(key->data(), key->size());
    return session;
}

// One try at reading the entries in this process's session with the service: a kept one, else a new one.
// `stale` tells that the kept session's service did not answer (it has gone, most likely): everything kept
// of it is forgotten and the read is worth another try. `answered_by` is the service the read heard from.
std::optional<std::vector<Secret>> read_in_session(GDBusConnection* bus, Exchange& exchange,
                                                   std::span<const CredentialEntry> entries,
                                                   std::string& answered_by, bool& stale) {
    // A session is asked for (when none is kept) together with the searches, which need none: one round trip.
    // The last slot is the session's.
    std::vector<Exchange::Slot> slots(entries.size() + 1);
    const std::span<Exchange::Slot> searches(slots.data(), entries.size());
    auto session = kept_session(bus);
    std::optional<secret_transfer::KeyAgreement> agreement;
    if (!session) {
        agreement = request_session(bus, exchange, slots.back());
        if (!agreement) return std::nullopt;
    }
    // In a kept session every call goes to the service that opened it; a new one is asked for at the name.
    const std::string destination = session ? session->owner : kServiceName;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "service", entries[i].service.c_str());
        g_variant_builder_add(&attributes, "{ss}", "account", entries[i].account.c_str());
        call_service(bus, exchange, destination.c_str(), "SearchItems", g_variant_new("(a{ss})", &attributes),
                     "(aoao)", searches[i]);
    }
    exchange.wait(agreement ? std::span<Exchange::Slot>(slots) : searches);
    if (agreement) {
        session = opened_session(bus, *agreement, slots.back());
        if (!session) return std::nullopt;
        keep_session(bus, *session);
    }
    std::vector<std::string> paths(entries.size());  // empty: no such entry
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Reply reply = reply_of(bus, searches[i]);
        if (!reply) {
            if (!agreement && !exchange.timed_out()) {
                forget_service(bus, session->owner);
                stale = true;
            }
            return std::nullopt;
        }
        answered_by = session->owner;
        const gchar** unlocked = nullptr;
        const gchar** locked = nullptr;
        g_variant_get(reply.value, "(^a&o^a&o)", &unlocked, &locked);
        const bool only_locked = unlocked[0] == nullptr && locked[0] != nullptr;
        if (unlocked[0] != nullptr) paths[i] = unlocked[0];
        g_free(unlocked);
        g_free(locked);
        if (only_locked) return std::nullopt;
    }

    std::vector<Secret> secrets(entries.size(), std::unexpected(std::string(kMissing)));
    std::vector<const gchar*> found;
    for (const std::string& path : paths) {
        if (!path.empty()) found.push_back(path.c_str());
    }
    if (found.empty()) return secrets;
    Exchange::Slot fetched;
    call_service(bus, exchange, session->owner.c_str(), "GetSecrets",
                 g_variant_new("(@aoo)", g_variant_new_objv(found.data(), static_cast<gssize>(found.size())),
                               session->path.c_str()),
                 "(a{o(oayays)})", fetched);
    exchange.wait(fetched);
    const Reply reply = reply_of(bus, fetched);
    if (!reply) {
        // A session the service no longer knows, or a service gone since the searches: the next read opens a
        // session, and libsecret asks the bus which service to read from.
        forget_session(bus, session->owner);
        answered_by.clear();
        return std::nullopt;
    }
    // An item found but not in the answer (locked since the search, say), a secret of another session, or
    // one that does not decrypt: libsecret reads them all again.
    const Reply values(g_variant_get_child_value(reply.value, 0));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (paths[i].empty()) continue;
        const Reply secret(
            g_variant_lookup_value(values.value, paths[i].c_str(), G_VARIANT_TYPE("(oayays)")));
        const gchar* sent_for = nullptr;
        if (secret) g_variant_get_child(secret.value, 0, "&o", &sent_for);
        if (!secret || session->path != sent_for) {
            wipe(secrets);
            return std::nullopt;
        }
        const Reply parameters(g_variant_get_child_value(secret.value, 1));
        const Reply value(g_variant_get_child_value(secret.value, 2));
        auto text = secret_transfer::decrypt(session->key, bytes_of(parameters.value), bytes_of(value.value));
        if (!text) {
            wipe(secrets);
            return std::nullopt;
        }
        secrets[i] = std::move(*text);
    }
    return secrets;
}

// The entries read in one exchange with the service, or none when libsecret must read them. A session kept
// from a service that has gone costs one failed try; the second starts afresh.
std::optional<std::vector<Secret>> read_directly(Exchange& exchange, std::span<const CredentialEntry> entries,
                                                 std::string& answered_by) {
    auto bus = session_bus(exchange);
    if (!bus) return std::nullopt;
    for (int attempt = 0;; ++attempt) {
        bool stale = false;
        auto secrets = read_in_session(bus->get(), exchange, entries, answered_by, stale);
        if (!stale || attempt > 0 || exchange.timed_out()) return secrets;
    }
}

class LibsecretCredentials final : public CredentialBackend {
  public:
    Secret read(const CredentialEntry& entry) override {
        return std::move(read_all(std::span<const CredentialEntry>(&entry, 1)).front());
    }

    // All entries in one exchange with the service; through libsecret when that cannot be.
    std::vector<Secret> read_all(std::span<const CredentialEntry> entries) override {
        if (entries.empty()) return {};
        // One time limit for both ways. A keyring that did not answer the program's own calls in time is
        // not asked again through libsecret: its set-up of the service, cancelled while it waits for an
        // answer, leaves a few of GLib's allocations behind for good (three per read).
        Exchange exchange;
        std::string answered_by;
        if (auto direct = read_directly(exchange, entries, answered_by)) return std::move(*direct);
        if (exchange.timed_out())
            return std::vector<Secret>(entries.size(), std::unexpected(exchange.failure(nullptr)));
        return read_through_libsecret(exchange, entries, answered_by);
    }

    std::expected<void, std::string> write(const CredentialEntry& entry, std::string_view secret) override {
        Exchange exchange;
        auto proxy = libsecret_proxy(exchange, {});
        if (!proxy) return std::unexpected(proxy.error());
        Exchange::Slot stored;
        GHashTable* attributes = attributes_of(entry);
        SecretValue* value =
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        const std::string label = "Zorv Files (" + entry.account + ")";
        secret_service_store(proxy->get(), entry_schema(), attributes, SECRET_COLLECTION_DEFAULT,
                             label.c_str(), value, exchange.cancellable(), &Exchange::on_done, &stored);
        secret_value_unref(value);
        g_hash_table_unref(attributes);
        exchange.wait(stored);
        GError* error = nullptr;
        if (!secret_service_store_finish(proxy->get(), stored.result, &error))
            return std::unexpected(exchange.failure(error));
        return {};
    }

    std::expected<void, std::string> remove(const CredentialEntry& entry) override {
        Exchange exchange;
        auto proxy = libsecret_proxy(exchange, {});
        if (!proxy) return std::unexpected(proxy.error());
        Exchange::Slot cleared;
        GHashTable* attributes = attributes_of(entry);
        secret_service_clear(proxy->get(), entry_schema(), attributes, exchange.cancellable(),
                             &Exchange::on_done, &cleared);
        g_hash_table_unref(attributes);
        exchange.wait(cleared);
        GError* error = nullptr;
        const gboolean removed = secret_service_clear_finish(proxy->get(), cleared.result, &error);
        if (error != nullptr) return std::unexpected(exchange.failure(error));
        if (!removed) return std::unexpected(kMissing);
        return {};
    }

  private:
    static GHashTable* attributes_of(const CredentialEntry& entry) {
        return secret_attributes_build(entry_schema(), "service", entry.service.c_str(), "account",
                                       entry.account.c_str(), nullptr);
    }

    // The searches go out together, then one request fetches every secret found. `answered_by` is the
    // service the program's own calls just heard from, if they did.
    static std::vector<Secret> read_through_libsecret(Exchange& exchange,
                                                      std::span<const CredentialEntry> entries,
                                                      const std::string& answered_by) {
        std::vector<Secret> secrets(entries.size(), std::unexpected(std::string(kMissing)));
        const auto fail_all = [&](const std::string& text) {
            std::ranges::fill(secrets, std::unexpected(text));
            return secrets;
        };
        auto proxy = libsecret_proxy(exchange, answered_by);
        if (!proxy) return fail_all(proxy.error());
        SecretService* service = proxy->get();

        std::vector<Exchange::Slot> searches(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            GHashTable* attributes = attributes_of(entries[i]);
            secret_service_search_for_dbus_paths(service, entry_schema(), attributes, exchange.cancellable(),
                                                 &Exchange::on_done, &searches[i]);
            g_hash_table_unref(attributes);
        }
        exchange.wait(searches);
        GError* error = nullptr;
        std::vector<std::optional<FoundItem>> items(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            gchar** unlocked = nullptr;
            gchar** locked = nullptr;
            if (!secret_service_search_for_dbus_paths_finish(service, searches[i].result, &unlocked, &locked,
                                                             &error)) {
                secrets[i] = std::unexpected(exchange.failure(error));
                error = nullptr;
                continue;
            }
            items[i] = first_item(unlocked, locked);
            g_strfreev(unlocked);
            g_strfreev(locked);
        }

        unlock(exchange, service, items, secrets);
        std::vector<const gchar*> paths;
        for (const auto& item : items) {
            if (item) paths.push_back(item->path.c_str());
        }
        if (paths.empty()) return secrets;
        paths.push_back(nullptr);
        Exchange::Slot fetched;
        secret_service_get_secrets_for_dbus_paths(service, paths.data(), exchange.cancellable(),
                                                  &Exchange::on_done, &fetched);
        exchange.wait(fetched);
        GHashTable* values =
            secret_service_get_secrets_for_dbus_paths_finish(service, fetched.result, &error);
        if (values == nullptr) return fail_all(exchange.failure(error));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!items[i]) continue;
            auto* value = static_cast<SecretValue*>(g_hash_table_lookup(values, items[i]->path.c_str()));
            if (value == nullptr) continue;
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            secrets[i] = std::string(bytes, length);
        }
        g_hash_table_unref(values);
        return secrets;
    }

    // Items found only in a locked collection are unlocked together (the keyring may ask the user); an item
    // that stays locked cannot be read.
    static void unlock(Exchange& exchange, SecretService* service,
                       std::vector<std::optional<FoundItem>>& items, std::vector<Secret>& secrets) {
        std::vector<const gchar*> locked;
        for (const auto& item : items) {
            if (item && item->locked) locked.push_back(item->path.c_str());
        }
        if (locked.empty()) return;
        locked.push_back(nullptr);
        Exchange::Slot unlocked_slot;
        secret_service_unlock_dbus_paths(service, locked.data(), exchange.cancellable(), &Exchange::on_done,
                                         &unlocked_slot);
        exchange.wait(unlocked_slot);
        GError* error = nullptr;
        gchar** unlocked = nullptr;
        secret_service_unlock_dbus_paths_finish(service, unlocked_slot.result, &unlocked, &error);
        const std::string failure = error != nullptr ? exchange.failure(error) : "the keyring is locked";
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!items[i] || !items[i]->locked) continue;
            const bool now_open = unlocked != nullptr && g_strv_contains(unlocked, items[i]->path.c_str());
            if (!now_open) {
                secrets[i] = std::unexpected(failure);
                items[i].reset();
            }
        }
        g_strfreev(unlocked);
    }
};

}  // namespace

CredentialBackend& system_credentials() {
    static LibsecretCredentials store;
    return store;
}

void set_credential_timeout(std::chrono::milliseconds timeout) {
    g_timeout_ms.store(timeout.count());
}

}  // namespace zorv::platform
