// The StatusNotifierWatcher a desktop's panel runs, as small as the end-to-end tests need it: it owns the
// watcher's name on the session bus, takes registrations as a panel's watcher does, says whether a host (the
// panel that draws the items) is registered, and writes one line per event to standard output:
//
//   ready                  the name is owned; items may register
//   registered SERVICE     an item registered itself (SERVICE as it gave it)
//   host-asked true|false  somebody read IsStatusNotifierHostRegistered, and was told this
//   host-heard true|false  ... and has taken that answer in
//   host-told true|false   every registered item has taken in the signal of a change from standard input
//
// A line on standard input changes the host as a panel's start or end would, with the watcher's signal:
// "host" registers one, "no-host" unregisters it.
//
// "Taken in" is known by asking back: after its answer or its signal the watcher reads the item's Status
// property, and says so once the item has answered. The bus keeps the messages of one sender in order, and
// the item's GDBus handles the answer, the signal and the question each in one turn of its main loop, in the
// order they came; so when the question is answered, the item has acted on what came before it.
//
//   sni-watcher [--no-host]   runs until it is ended; --no-host: without a host at first
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg name="service" type="s"/></signal>
  </interface>
</node>)xml";

std::vector<std::string> items;
bool host = true;
GDBusConnection* session_bus = nullptr;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// One question asked back of several items: `line` is said once all have answered, or failed to.
struct AskBack {
    std::string line;
    size_t waiting;
};

void on_asked_back(GObject* bus, GAsyncResult* result, gpointer data) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    auto* round = static_cast<AskBack*>(data);
    if (--round->waiting == 0) {
        say(round->line);
        delete round;
    }
}

// Asks each of `services` for its Status after what the watcher has sent it so far; then says `line`.
void ask_back(const std::vector<std::string>& services, const std::string& line) {
    if (services.empty()) return say(line);
    auto* round = new AskBack{line, services.size()};
    for (const auto& service : services) {
        g_dbus_connection_call(session_bus, service.c_str(), "/StatusNotifierItem",
                               "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Status"), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_asked_back, round);
    }
}

void on_call(GDBusConnection* bus, const gchar*, const gchar* path, const gchar* interface,
             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        items.emplace_back(service);
        g_dbus_connection_emit_signal(bus, nullptr, path, interface, "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", service), nullptr);
        say(std::string("registered ") + service);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* name,
                      GError**, gpointer) {
    if (g_strcmp0(name, "RegisteredStatusNotifierItems") == 0) {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const auto& item : items) g_variant_builder_add(&list, "s", item.c_str());
        return g_variant_builder_end(&list);
    }
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) {
        const std::string answer = host ? "true" : "false";
        say("host-asked " + answer);
        // The answer goes out when this returns; the question back goes after it, from an idle callback.
        auto* asked = new std::pair<std::string, std::string>(sender, "host-heard " + answer);
        g_idle_add(
            [](gpointer data) -> gboolean {
                const std::unique_ptr<std::pair<std::string, std::string>> held(
                    static_cast<std::pair<std::string, std::string>*>(data));
                ask_back({held->first}, held->second);
                return G_SOURCE_REMOVE;
            },
            asked);
        return g_variant_new_boolean(host);
    }
    return g_variant_new_int32(0);
}

constexpr GDBusInterfaceVTable kVTable = {on_call, on_property, nullptr, {}};

gboolean on_input(GIOChannel* input, GIOCondition, gpointer) {
    gchar* line = nullptr;
    if (g_io_channel_read_line(input, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) return FALSE;
    const std::string command = g_strstrip(line);
    g_free(line);
    if (command == "host" || command == "no-host") {
        host = command == "host";
        g_dbus_connection_emit_signal(
            session_bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr, nullptr);
        ask_back(items, std::string("host-told ") + (host ? "true" : "false"));
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    host = !(argc > 1 && g_strcmp0(argv[1], "--no-host") == 0);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "sni-watcher: %s\n", error->message);
        return 1;
    }
    session_bus = bus;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &kVTable, nullptr,
                                      nullptr, nullptr);
    g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) { say("ready"); },
        [](GDBusConnection*, const gchar*, gpointer) {
            std::fprintf(stderr, "sni-watcher: the watcher's name is taken\n");
            std::exit(1);
        },
        nullptr, nullptr);
    g_io_add_watch(g_io_channel_unix_new(0), G_IO_IN, on_input, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
