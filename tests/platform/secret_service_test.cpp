// The session reads' own Secret Service client against a stand-in service on a bus of its own, which answers
// one call wrongly and every later one as a keyring does: whatever is wrong in what the service says, the
// read never takes it, and leaves the entry to libsecret, which reads it from the same service. libsecret
// decrypting what the stand-in sealed with the program's own key agreement shows both speak one encryption.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/credentials.hpp"
#include "platform/secret_sealing.hpp"
#include "platform/secret_transfer.hpp"

namespace zorv::platform {
namespace {

namespace transfer = secret_transfer;
using Bytes = std::vector<unsigned char>;

constexpr const char* kItem = "/org/freedesktop/secrets/collection/login/1";
constexpr const char* kSecret = "hemmelig ærlig";

// A dbus-daemon of this process's own, made its session bus before anything connects to one.
class PrivateBus {
  public:
    PrivateBus() {
        FILE* daemon = ::popen("exec dbus-daemon --session --nofork --print-address=1 --print-pid=1", "r");
        char line[512];
        if (daemon == nullptr || std::fgets(line, sizeof line, daemon) == nullptr) return;
        address_ = line;
        address_.erase(address_.find_last_not_of('\n') + 1);
        if (std::fgets(line, sizeof line, daemon) != nullptr) pid_ = std::atoi(line);
        daemon_ = daemon;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        if (daemon_ != nullptr) ::pclose(daemon_);
    }
    const std::string& address() const { return address_; }

  private:
    FILE* daemon_ = nullptr;
    pid_t pid_ = 0;
    std::string address_;
};

Bytes bytes_of(GVariant* array) {
    gsize length = 0;
    const auto* data = static_cast<const unsigned char*>(g_variant_get_fixed_array(array, &length, 1));
    return Bytes(data, data + length);
}

GVariant* byte_array(const Bytes& bytes) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

// What the service sends for the secret: the IV and the value, sealed under `key` with the padding given.
std::pair<Bytes, Bytes> seal(const transfer::Key& key, std::string_view text, bool good_padding) {
    transfer::test::Bytes blocks = transfer::test::padded(text);
    if (!good_padding) blocks.back() = 0;
    const Bytes iv(AES_BLOCK_SIZE, 0x24);
    const Bytes sealed = transfer::test::seal_blocks(key, iv, blocks);
    return {iv, sealed};
}

// The service's half: its own connection to the bus, served on a thread of its own. One call (by its method
// name) may be answered wrongly once, by `fault`; the service counts the calls it gets. It numbers its
// sessions from 1, as gnome-keyring does; `others` of them are other clients', opened before it serves.
class StandInService {
  public:
    using Fault = std::function<GVariant*(StandInService&, GVariant* parameters)>;

    explicit StandInService(const std::string& address, int others = 0) {
        for (int i = 0; i < others; ++i) {
            auto agreement = transfer::KeyAgreement::start();
            sessions_[session_path()] = *agreement->finish(agreement->public_key());
        }
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        g_main_context_push_thread_default(context_);
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        static const GDBusInterfaceVTable vtable = {&StandInService::on_call, nullptr, nullptr, {}};
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        g_dbus_connection_register_object(connection_, "/org/freedesktop/secrets", node->interfaces[0],
                                          &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* owned = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 0u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (owned != nullptr) {
            guint32 reply = 0;
            g_variant_get(owned, "(u)", &reply);
            owns_name_ = reply == 1;
            g_variant_unref(owned);
        }
        g_main_context_pop_thread_default(context_);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }
    // The service ends: its name and its unique name leave the bus.
    ~StandInService() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    // The next call of `method` gets `fault`'s answer (none: a D-Bus error), every later one the right one.
    void answer_once(std::string method, Fault fault) {
        std::lock_guard lock(mutex_);
        faults_[std::move(method)] = std::move(fault);
        served_fault_ = false;
        calls_.clear();
    }
    // The `nth` call of `method` (counting from 1) gets a D-Bus error.
    void refuse(const std::string& method, int nth) {
        std::lock_guard lock(mutex_);
        refusals_.emplace(method, nth);
    }
    bool owns_name() const { return owns_name_; }
    int calls(const std::string& method) {
        std::lock_guard lock(mutex_);
        return calls_[method];
    }
    bool served_fault() {
        std::lock_guard lock(mutex_);
        return served_fault_;
    }

    // The session a call names, with its key; the first one when the name is no session's.
    const transfer::Key& key_of(const std::string& session) const {
        const auto found = sessions_.find(session);
        return found != sessions_.end() ? found->second : sessions_.begin()->second;
    }
    std::string some_session() const { return sessions_.begin()->first; }

    // The right answers.
    GVariant* open_session(GVariant* parameters) {
        const gchar* algorithm = nullptr;
        GVariant* input = nullptr;
        g_variant_get(parameters, "(&sv)", &algorithm, &input);
        const Bytes theirs = bytes_of(input);
        g_variant_unref(input);
        auto ours = transfer::KeyAgreement::start();
        auto key = ours->finish(theirs);
        const std::string path = session_path();
        sessions_[path] = *key;
        return g_variant_new("(vo)", byte_array(ours->public_key()), path.c_str());
    }
    static GVariant* search_items(GVariant*) {
        const gchar* found[] = {kItem, nullptr};
        const gchar* none[] = {nullptr};
        return g_variant_new("(^ao^ao)", found, none);
    }
    GVariant* get_secrets(GVariant* parameters, bool good_padding = true, std::string sent_for = {}) {
        const gchar* session = nullptr;
        g_variant_get_child(parameters, 1, "&o", &session);
        if (sent_for.empty()) sent_for = session;
        const auto [iv, value] = seal(key_of(session), kSecret, good_padding);
        GVariantBuilder secrets;
        g_variant_builder_init(&secrets, G_VARIANT_TYPE("a{o(oayays)}"));
        g_variant_builder_add(&secrets, "{o(o@ay@ays)}", kItem, sent_for.c_str(), byte_array(iv),
                              byte_array(value), "text/plain");
        return g_variant_new("(a{o(oayays)})", &secrets);
    }

  private:
    std::string session_path() const {
        return "/org/freedesktop/secrets/session/" + std::to_string(sessions_.size() + 1);
    }

    static constexpr const char* kInterface =
        "<node><interface name='org.freedesktop.Secret.Service'>"
        "<method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>"
        "<arg type='v' direction='out'/><arg type='o' direction='out'/></method>"
        "<method name='SearchItems'><arg type='a{ss}' direction='in'/>"
        "<arg type='ao' direction='out'/><arg type='ao' direction='out'/></method>"
        "<method name='GetSecrets'><arg type='ao' direction='in'/><arg type='o' direction='in'/>"
        "<arg type='a{o(oayays)}' direction='out'/></method>"
        "</interface></node>";

    // Replies are sent as messages of their own, so that an answer of the wrong shape goes out as it is.
    static void on_call(GDBusConnection* connection, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                        gpointer self_pointer) {
        auto& self = *static_cast<StandInService*>(self_pointer);
        std::optional<Fault> fault;
        {
            std::lock_guard lock(self.mutex_);
            ++self.calls_[method];
            if (self.refusals_.contains({method, self.calls_[method]})) {
                fault = Fault();
            } else if (const auto found = self.faults_.find(method); found != self.faults_.end()) {
                fault = std::move(found->second);
                self.faults_.erase(found);
                self.served_fault_ = true;
            }
        }
        GVariant* body = nullptr;
        if (fault) {
            body = (*fault) ? (*fault)(self, parameters) : nullptr;
        } else if (g_str_equal(method, "OpenSession")) {
            body = self.open_session(parameters);
        } else if (g_str_equal(method, "SearchItems")) {
            body = search_items(parameters);
        } else {
            body = self.get_secrets(parameters);
        }
        if (body == nullptr) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                       "not here");
            return;
        }
        GDBusMessage* reply =
            g_dbus_message_new_method_reply(g_dbus_method_invocation_get_message(invocation));
        g_dbus_message_set_body(reply, body);
        g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
        g_object_unref(reply);
        g_object_unref(invocation);
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, Fault> faults_;
    std::set<std::pair<std::string, int>> refusals_;
    std::map<std::string, int> calls_;
    std::map<std::string, transfer::Key> sessions_;
    bool served_fault_ = false;
    bool owns_name_ = false;
};

TEST(SecretServiceReads, WhatTheServiceGetsWrongIsNeverTakenAndLibsecretReadsTheEntry) {
    const PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    StandInService service(bus.address());
    const CredentialEntry entry = *credential_entry("no.tessko.karvelid", "meta");

    // Each case in order: a session is opened by the program only while none is kept.
    const struct {
        const char* what;
        const char* method;
        StandInService::Fault fault;
    } cases[] = {
        {"the encryption refused", "OpenSession", nullptr},
        {"no session (\"/\": secrets in the clear)", "OpenSession",
         [](StandInService&, GVariant*) { return g_variant_new("(vo)", g_variant_new_bytestring(""), "/"); }},
        {"a public key of the wrong type", "OpenSession",
         [](StandInService&, GVariant*) {
             return g_variant_new("(vo)", g_variant_new_string("x"), "/org/freedesktop/secrets/session/x");
         }},
        {"a public key outside the group", "OpenSession",
         [](StandInService&, GVariant*) {
             return g_variant_new("(vo)", byte_array(Bytes{1}), "/org/freedesktop/secrets/session/x");
         }},
        {"a search answer of the wrong shape", "SearchItems",
         [](StandInService&, GVariant*) {
             const gchar* found[] = {kItem, nullptr};
             return g_variant_new("(^as)", found);
         }},
        {"secrets of the wrong shape", "GetSecrets",
         [](StandInService&, GVariant*) { return g_variant_new("(a{oay})", nullptr); }},
        {"the item left out (locked since the search)", "GetSecrets",
         [](StandInService&, GVariant*) { return g_variant_new("(a{o(oayays)})", nullptr); }},
        {"padding that does not read", "GetSecrets",
         [](StandInService& s, GVariant* parameters) { return s.get_secrets(parameters, false); }},
        {"a secret of another session", "GetSecrets",
         [](StandInService& s, GVariant* parameters) {
             return s.get_secrets(parameters, true, "/org/freedesktop/secrets/session/other");
         }},
    };
    for (const auto& c : cases) {
        service.answer_once(c.method, c.fault);
        const auto read = credential_get(entry);
        ASSERT_TRUE(read) << c.what << ": " << read.error();
        EXPECT_EQ(*read, kSecret) << c.what;
        EXPECT_TRUE(service.served_fault()) << c.what;
        // libsecret's search and fetch, after the program's (its searches go out with its request for a
        // session; it fetches only once it has both).
        EXPECT_EQ(service.calls("SearchItems"), 2) << c.what;
        EXPECT_EQ(service.calls("GetSecrets"), std::string_view(c.method) == "GetSecrets" ? 2 : 1) << c.what;
    }

    // All well: one search and one fetch, in the session kept from before.
    service.answer_once("none", nullptr);
    const auto read = credential_get(entry);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, kSecret);
    EXPECT_EQ(service.calls("OpenSession"), 0);
    EXPECT_EQ(service.calls("SearchItems"), 1);
    EXPECT_EQ(service.calls("GetSecrets"), 1);
}

// A service that starts anew under the same name (a keyring restarted) gets no call in a session of the old
// one, which it could take for a session of its own: it numbers its sessions from 1 again, and here its
// session 1 is another client's, under another key. The first read after the restart costs one round trip
// with the bus alone (the old service's unique name is gone), then opens a session with the new service.
TEST(SecretServiceReads, AServiceStartedAnewGetsNoCallInASessionOfTheOldOne) {
    const PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    // The process's connection to the bus stays, as in the program, where others hold it too.
    const auto connection = std::unique_ptr<GDBusConnection, decltype(&g_object_unref)>(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr), g_object_unref);
    ASSERT_NE(connection, nullptr);
    const CredentialEntry entry = *credential_entry("no.tessko.karvelid", "meta");
    std::optional<StandInService> service(std::in_place, bus.address());
    ASSERT_TRUE(service->owns_name());
    ASSERT_EQ(credential_get(entry).value_or("<failed>"), kSecret);
    ASSERT_EQ(service->calls("OpenSession"), 1);

    service.reset();
    service.emplace(bus.address(), 1);
    ASSERT_TRUE(service->owns_name());
    for (int read = 1; read <= 2; ++read) {
        EXPECT_EQ(credential_get(entry).value_or("<failed>"), kSecret) << "read " << read;
        EXPECT_EQ(service->calls("OpenSession"), 1) << "read " << read;
        EXPECT_EQ(service->calls("SearchItems"), read) << "read " << read;
        EXPECT_EQ(service->calls("GetSecrets"), read)
            << "read " << read << ": libsecret read the entry again";
    }
}

// A read left to libsecret in which one search fails and then the fetch of what the other found fails too:
// each failure is the service's own text, and neither is read after it was given away.
TEST(SecretServiceReads, ASearchAndAFetchThatBothFailThroughLibsecretEachGiveTheServicesText) {
    const PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    StandInService service(bus.address());
    const CredentialEntry entries[] = {*credential_entry("no.tessko.karvelid", "access"),
                                       *credential_entry("no.tessko.karvelid", "refresh")};
    // The program's own session is refused, so libsecret reads: its searches are the third and fourth.
    service.refuse("OpenSession", 1);
    service.refuse("SearchItems", 4);
    service.refuse("GetSecrets", 1);
    const auto read = credential_get_all(entries);
    ASSERT_EQ(read.size(), 2u);
    for (const auto& one : read) {
        ASSERT_FALSE(one);
        EXPECT_EQ(one.error(), "not here");
    }
    EXPECT_EQ(service.calls("SearchItems"), 4);
    EXPECT_EQ(service.calls("GetSecrets"), 1);
}

}  // namespace
}  // namespace zorv::platform
