// The tray icon: a StatusNotifierItem of the program's own on the session bus, its menu exported there by
// libdbusmenu-glib (com.canonical.dbusmenu). Desktops with a StatusNotifierWatcher show it: the item is
// registered with the watcher whenever one is on the bus, also one that starts after the program. Where no
// watcher with a host shows it, a GtkStatusIcon stands in, which an XEmbed tray (older X desktops) shows.
//
// Whether any tray shows the icon is followed as it changes: the watcher's word on its hosts (the panels
// that draw the items; a watcher alone draws nothing), and whether an X tray has embedded the stand-in.
//
// The item says it is not a menu (ItemIsMenu false), so hosts send Activate on a primary click and open the
// exported menu on the secondary one; the double click the icon handler wants is made here from two
// activations.
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include "shell/shell_gtk.hpp"
#include "shell/tray_clicks.hpp"

namespace zorv::shell {
namespace {

constexpr const char* kIconName = "zorv-files";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kHostRegisteredProperty = "IsStatusNotifierHostRegistered";
constexpr const char* kItemIdKey = "zorv-item-id";

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Some hosts look the icon up by name only: the picture goes to a private folder of its own, named as the
// item's icon theme path.
Result<std::filesystem::path> write_icon(const config::Icon& icon) {
    GError* error = nullptr;
    const GFreed<gchar> folder(g_dir_make_tmp("zorv-files-tray-XXXXXX", &error));
    if (!folder) {
        const GErrorPtr failed(error);
        return fail(std::string("cannot make the tray icon's folder: ") + failed->message);
    }
    const std::filesystem::path dir = folder.get();
    const std::string file = (dir / (std::string(kIconName) + ".png")).string();
    if (!gdk_pixbuf_save(icon_pixbuf(icon).get(), file.c_str(), "png", &error, nullptr)) {
        const GErrorPtr failed(error);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return fail(std::string("cannot write the tray icon: ") + failed->message);
    }
    return dir;
}

// The picture as the protocol carries it: width, height and ARGB32 pixels in network byte order.
GVariant* icon_pixmaps(const config::Icon& icon) {
    std::vector<guchar> argb(icon.rgba.size());
    for (std::size_t at = 0; at + 3 < icon.rgba.size(); at += 4) {
        argb[at] = icon.rgba[at + 3];
        argb[at + 1] = icon.rgba[at];
        argb[at + 2] = icon.rgba[at + 1];
        argb[at + 3] = icon.rgba[at + 2];
    }
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add_value(
        &pixmaps, g_variant_new("(ii@ay)", icon.width, icon.height,
                                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1)));
    return g_variant_builder_end(&pixmaps);
}

GVariant* no_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// A dbusmenu label shows "_" as an access-key mark; the items have no access key, so every "_" is literal.
std::string literal_label(std::string_view text) {
    std::string label;
    for (const char c : text) {
        label += c;
        if (c == '_') label += c;
    }
    return label;
}

int double_click_time_ms() {
    gint ms = 400;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &ms, nullptr);
    return ms;
}

}  // namespace

struct Tray {
    Tray(Shell::Impl& owner, TraySpec given) : shell(owner), spec(std::move(given)) {}
    ~Tray();

    Result<void> start();
    void menu_event(const std::string& id) {
        if (spec.on_menu_event) spec.on_menu_event(shell.shell, id);
    }
    void icon_event(TrayIconEvent event) {
        if (spec.on_icon_event) spec.on_icon_event(shell.shell, event);
    }
    void activate() {
        icon_event({TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left});
        if (clicks.click(g_get_monotonic_time() / 1000, double_click_time_ms())) {
            icon_event({TrayIconEvent::Kind::DoubleClick, TrayIconEvent::Button::Left});
        }
    }
    GVariant* property(std::string_view name) const;
    void register_with_watcher();
    void ask_for_host();
    void show_status_icon(bool shown);
    // The icon is in a tray: a watcher that took the item has a host, or an X tray holds the stand-in.
    bool shown() const { return (registered && host_registered) || embedded; }
    // After every change of the three: the stand-in is offered to an X tray while no watcher's host shows the
    // item, and a tray that let the icon go is reported once it has stayed away for the grace time.
    void presence_changed();

    Shell::Impl& shell;
    TraySpec spec;
    DoubleClicks clicks;
    std::string item_id;
    std::string bus_name;

    // The handles below go in the reverse order of their lines, once the destructor has left the bus: the
    // menus and the stand-in icon first, the connection and the cancellable last.
    GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
    GObjectPtr<GDBusConnection> bus;
    guint item_object = 0;
    guint name_owner = 0;
    guint watcher_watch = 0;
    guint watcher_signals = 0;
    guint gone_timer = 0;
    bool name_owned = false;
    bool watcher_present = false;
    // The watcher took the item, and says it has a host; an X tray embedded the stand-in.
    bool registered = false;
    bool host_registered = false;
    bool embedded = false;
    // A tray showed the icon since the last time its going was reported.
    bool was_shown = false;

    // The stand-in for desktops without a watcher, made when first needed.
    GWidgetPtr status_menu;
    GObjectPtr<GtkStatusIcon> status_icon;

    GObjectPtr<DbusmenuMenuitem> menu_root;
    GObjectPtr<DbusmenuServer> menu_server;
};

void TrayDeleter::operator()(Tray* tray) const {
    delete tray;
}

namespace {

void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer data) {
    auto* tray = static_cast<Tray*>(data);
    const std::string_view name = method;
    // Answered first: what a click starts (showing a window, ending the program) is no concern of the host.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate") {
        tray->activate();
    } else if (name == "SecondaryActivate") {
        tray->icon_event({TrayIconEvent::Kind::Click, TrayIconEvent::Button::Middle});
    } else if (name == "ContextMenu") {
        // Hosts open the exported menu themselves; a host that asks the item instead has had a right click.
        tray->icon_event({TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right});
    }
    // Scroll: the icon has no use for the wheel.
}

GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                           GError** error, gpointer data) {
    GVariant* value = static_cast<Tray*>(data)->property(name);
    if (value == nullptr) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    }
    return value;
}

constexpr GDBusInterfaceVTable kItemVTable = {on_item_call, on_item_property, nullptr, {}};

void on_menu_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    const auto* id = static_cast<const std::string*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    if (id != nullptr) static_cast<Tray*>(data)->menu_event(*id);
}

void on_status_menu_item(GtkMenuItem* item, gpointer data) {
    const auto* id = static_cast<const std::string*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    if (id != nullptr) static_cast<Tray*>(data)->menu_event(*id);
}

void keep_item_id(gpointer object, const std::string& id) {
    g_object_set_data_full(G_OBJECT(object), kItemIdKey, new std::string(id),
                           [](gpointer kept) { delete static_cast<std::string*>(kept); });
}

// The X tray reports real presses, double clicks included.
gboolean on_status_icon_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    TrayIconEvent::Kind kind;
    if (event->type == GDK_BUTTON_PRESS) {
        kind = TrayIconEvent::Kind::Click;
    } else if (event->type == GDK_2BUTTON_PRESS) {
        kind = TrayIconEvent::Kind::DoubleClick;
    } else {
        return FALSE;
    }
    TrayIconEvent::Button button;
    switch (event->button) {
        case GDK_BUTTON_PRIMARY:
            button = TrayIconEvent::Button::Left;
            break;
        case GDK_BUTTON_MIDDLE:
            button = TrayIconEvent::Button::Middle;
            break;
        case GDK_BUTTON_SECONDARY:
            button = TrayIconEvent::Button::Right;
            break;
        default:
            return FALSE;
    }
    static_cast<Tray*>(data)->icon_event({kind, button});
    return FALSE;
}

void on_status_icon_menu(GtkStatusIcon*, guint, guint, gpointer data) {
    gtk_menu_popup_at_pointer(GTK_MENU(static_cast<Tray*>(data)->status_menu.get()), nullptr);
}

void on_status_icon_embedded(GObject* icon, GParamSpec*, gpointer data) {
    auto* tray = static_cast<Tray*>(data);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    tray->embedded = gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon));
    G_GNUC_END_IGNORE_DEPRECATIONS
    tray->presence_changed();
}

// The answer of a call to the watcher; null when it failed, and for a call cancelled because the tray is
// gone, `cancelled` is set (the tray must not be touched then).
GOwned<GVariant, g_variant_unref> watcher_answer(GObject* bus, GAsyncResult* result, bool& cancelled) {
    GError* error = nullptr;
    GOwned<GVariant, g_variant_unref> reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
    const GErrorPtr failed(error);
    cancelled = g_error_matches(failed.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
    return reply;
}

void on_registered(GObject* bus, GAsyncResult* result, gpointer data) {
    bool cancelled = false;
    const auto reply = watcher_answer(bus, result, cancelled);
    if (cancelled) return;
    auto* tray = static_cast<Tray*>(data);
    tray->registered = reply != nullptr;
    if (tray->registered) tray->ask_for_host();
    tray->presence_changed();
}

void on_host_answer(GObject* bus, GAsyncResult* result, gpointer data) {
    bool cancelled = false;
    const auto reply = watcher_answer(bus, result, cancelled);
    if (cancelled) return;
    auto* tray = static_cast<Tray*>(data);
    // A watcher that cannot say counts as one without a host: believing in a panel that is not there would
    // leave the program running where nobody can see it.
    bool host = false;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply.get(), "(v)", &value);
        const GOwned<GVariant, g_variant_unref> held(value);
        host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    }
    tray->host_registered = host;
    tray->presence_changed();
}

// A host that comes is news enough; one that goes may leave others, so the watcher is asked again.
void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                       GVariant*, gpointer data) {
    auto* tray = static_cast<Tray*>(data);
    if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0) {
        tray->host_registered = true;
        tray->presence_changed();
    } else if (g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0) {
        tray->ask_for_host();
    }
}

}  // namespace

Tray::~Tray() {
    g_cancellable_cancel(cancellable.get());
    if (gone_timer != 0) g_source_remove(gone_timer);
    if (watcher_signals != 0) g_dbus_connection_signal_unsubscribe(bus.get(), watcher_signals);
    if (watcher_watch != 0) g_bus_unwatch_name(watcher_watch);
    if (name_owner != 0) g_bus_unown_name(name_owner);
    if (item_object != 0) g_dbus_connection_unregister_object(bus.get(), item_object);
}

GVariant* Tray::property(std::string_view name) const {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(item_id.c_str());
    // The icon has no title of its own; hosts name it by its tooltip.
    if (name == "Title") return g_variant_new_string("");
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconThemePath") return g_variant_new_string(shell.tray_icon_dir.c_str());
    if (name == "IconName") return g_variant_new_string(kIconName);
    if (name == "IconPixmap") return icon_pixmaps(spec.icon);
    if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName") {
        return g_variant_new_string("");
    }
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), spec.tooltip.c_str(), "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
}

// Both must hold: the item's name is ours (the watcher looks it up) and a watcher is there.
void Tray::register_with_watcher() {
    if (!name_owned || !watcher_present) return;
    g_dbus_connection_call(bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           cancellable.get(), on_registered, this);
}

void Tray::ask_for_host() {
    g_dbus_connection_call(bus.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, kHostRegisteredProperty),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(),
                           on_host_answer, this);
}

void Tray::presence_changed() {
    show_status_icon(!(registered && host_registered));
    if (shown()) {
        was_shown = true;
        if (gone_timer != 0) {
            g_source_remove(gone_timer);
            gone_timer = 0;
        }
        return;
    }
    if (!was_shown || gone_timer != 0) return;
    gone_timer = g_timeout_add(
        kTrayGoneGraceMs,
        [](gpointer data) -> gboolean {
            auto* tray = static_cast<Tray*>(data);
            tray->gone_timer = 0;
            tray->was_shown = false;
            if (tray->spec.on_gone) tray->spec.on_gone(tray->shell.shell);
            return G_SOURCE_REMOVE;
        },
        this);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void Tray::show_status_icon(bool shown) {
    if (!shown) {
        if (status_icon) gtk_status_icon_set_visible(status_icon.get(), FALSE);
        return;
    }
    if (!status_icon) {
        status_menu.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
        for (const TrayMenuItem& entry : spec.menu) {
            GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
            gtk_widget_set_sensitive(item, entry.enabled);
            keep_item_id(item, entry.id);
            g_signal_connect(item, "activate", G_CALLBACK(on_status_menu_item), this);
            gtk_menu_shell_append(GTK_MENU_SHELL(status_menu.get()), item);
        }
        gtk_widget_show_all(status_menu.get());

        status_icon.reset(gtk_status_icon_new_from_pixbuf(icon_pixbuf(spec.icon).get()));
        gtk_status_icon_set_name(status_icon.get(), item_id.c_str());
        gtk_status_icon_set_tooltip_text(status_icon.get(), spec.tooltip.c_str());
        g_signal_connect(status_icon.get(), "button-press-event", G_CALLBACK(on_status_icon_press), this);
        g_signal_connect(status_icon.get(), "popup-menu", G_CALLBACK(on_status_icon_menu), this);
        g_signal_connect(status_icon.get(), "notify::embedded", G_CALLBACK(on_status_icon_embedded), this);
    }
    gtk_status_icon_set_visible(status_icon.get(), TRUE);
}
G_GNUC_END_IGNORE_DEPRECATIONS

Result<void> Tray::start() {
    item_id = std::string(g_get_prgname() != nullptr ? g_get_prgname() : kIconName) + "-" + spec.id;

    GError* error = nullptr;
    bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) {
        // No session bus, so no watcher either: an X tray is the only place the icon can go.
        const GErrorPtr ignored(error);
        show_status_icon(true);
        return {};
    }

    menu_root.reset(dbusmenu_menuitem_new());
    for (const TrayMenuItem& entry : spec.menu) {
        const GObjectPtr<DbusmenuMenuitem> item(dbusmenu_menuitem_new());
        dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                       literal_label(entry.text).c_str());
        dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
        keep_item_id(item.get(), entry.id);
        g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(on_menu_item_activated), this);
        dbusmenu_menuitem_child_append(menu_root.get(), item.get());
    }
    menu_server.reset(dbusmenu_server_new(kMenuPath));
    dbusmenu_server_set_root(menu_server.get(), menu_root.get());

    const GOwned<GDBusNodeInfo, g_dbus_node_info_unref> node(g_dbus_node_info_new_for_xml(kItemXml, &error));
    if (node) {
        item_object = g_dbus_connection_register_object(
            bus.get(), kItemPath, g_dbus_node_info_lookup_interface(node.get(), kItemInterface), &kItemVTable,
            this, nullptr, &error);
    }
    if (item_object == 0) {
        const GErrorPtr failed(error);
        return fail(std::string("cannot create the tray icon: ") + failed->message);
    }

    bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    name_owner = g_bus_own_name_on_connection(
        bus.get(), bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) {
            auto* tray = static_cast<Tray*>(data);
            tray->name_owned = true;
            tray->register_with_watcher();
        },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Tray*>(data)->name_owned = false; },
        this, nullptr);
    watcher_signals = g_dbus_connection_signal_subscribe(bus.get(), kWatcherName, kWatcherName, nullptr,
                                                         kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         on_watcher_signal, this, nullptr);
    // Called at once with the watcher's state, then on every change: a watcher that starts later (a desktop's
    // panel restarting) gets the item too; while there is none, the X tray shows the icon.
    watcher_watch = g_bus_watch_name_on_connection(
        bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            auto* tray = static_cast<Tray*>(data);
            tray->watcher_present = true;
            tray->register_with_watcher();
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
            auto* tray = static_cast<Tray*>(data);
            tray->watcher_present = false;
            tray->registered = false;
            tray->host_registered = false;
            tray->presence_changed();
        },
        this, nullptr);
    return {};
}

bool Shell::tray_shown() const {
    impl_->expect_main_thread("tray_shown");
    return impl_->tray && impl_->tray->shown();
}

Result<void> Shell::build_tray(TraySpec spec) {
    Impl& shell = *impl_;
    shell.expect_main_thread("build_tray");
    auto icon_dir = write_icon(spec.icon);
    if (!icon_dir) return fail(icon_dir.error());
    shell.tray_icon_dir = *icon_dir;

    std::unique_ptr<Tray, TrayDeleter> tray(new Tray(shell, std::move(spec)));
    if (auto started = tray->start(); !started) return started;
    shell.tray = std::move(tray);
    return {};
}

}  // namespace zorv::shell
