// The tray icon through AppIndicator (a StatusNotifierItem with its menu exported over D-Bus). Hosts show
// the menu on a click; the item reports no click of its own to the program, so the menu is the only way the
// tray reaches it.
#include <libayatana-appindicator/app-indicator.h>

#include "shell/shell_gtk.hpp"

namespace zorv::shell {
namespace {

constexpr const char* kIconName = "zorv-files";

void on_item_activated(GtkMenuItem* item, Shell::Impl* shell) {
    const auto* id = static_cast<const std::string*>(g_object_get_data(G_OBJECT(item), "zorv-item-id"));
    if (id != nullptr && shell->tray_spec && shell->tray_spec->on_menu_event) {
        shell->tray_spec->on_menu_event(shell->shell, *id);
    }
}

// AppIndicator takes its icon by name from a folder: the picture goes to a private folder of its own.
Result<std::filesystem::path> write_icon(const config::Icon& icon) {
    GError* error = nullptr;
    gchar* folder = g_dir_make_tmp("zorv-files-tray-XXXXXX", &error);
    if (folder == nullptr) {
        std::string text = std::string("cannot make the tray icon's folder: ") + error->message;
        g_error_free(error);
        return fail(text);
    }
    std::filesystem::path dir = folder;
    g_free(folder);
    GdkPixbuf* pixbuf = icon_pixbuf(icon);
    const std::string file = (dir / (std::string(kIconName) + ".png")).string();
    const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = std::string("cannot write the tray icon: ") + error->message;
        g_error_free(error);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return fail(text);
    }
    return dir;
}

}  // namespace

Result<void> Shell::build_tray(TraySpec spec) {
    Impl& shell = *impl_;
    auto icon_dir = write_icon(spec.icon);
    if (!icon_dir) return fail(icon_dir.error());
    shell.tray_icon_dir = *icon_dir;

    GtkWidget* menu = gtk_menu_new();
    for (const TrayMenuItem& entry : spec.menu) {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(item, entry.enabled);
        g_object_set_data_full(G_OBJECT(item), "zorv-item-id", new std::string(entry.id),
                               [](gpointer id) { delete static_cast<std::string*>(id); });
        g_signal_connect(item, "activate", G_CALLBACK(on_item_activated), &shell);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);

    AppIndicator* tray = app_indicator_new_with_path(
        spec.id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, shell.tray_icon_dir.c_str());
    if (tray == nullptr) return fail("cannot create the tray icon");
    app_indicator_set_icon_full(tray, kIconName, spec.tooltip.c_str());
    // The item's title is what tray hosts show on hover: the tooltip.
    app_indicator_set_title(tray, spec.tooltip.c_str());
    app_indicator_set_menu(tray, GTK_MENU(menu));
    app_indicator_set_status(tray, APP_INDICATOR_STATUS_ACTIVE);

    shell.tray = G_OBJECT(tray);
    shell.tray_menu = menu;
    shell.tray_spec = std::move(spec);
    return {};
}

}  // namespace zorv::shell
