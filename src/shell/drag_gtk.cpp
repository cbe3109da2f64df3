// The drag-out plugin of the pages ("plugin:drag|start_drag"): a native drag of local files out of a
// window, into a file manager or any program that takes a list of file addresses. The page cancels its own
// drag of the element and asks for this one; it starts from the pointer press that began the gesture, so it
// can only start while that button is still held. The call is answered once the drag has begun; its
// progress channel then tells how it ended: {"result": "Dropped"} or {"result": "Cancelled"}.
#include <vector>

#include "shell/g_owned.hpp"
#include "shell/shell_gtk.hpp"
#include "shell/window_gtk.hpp"

namespace zorv::shell {
namespace {

constexpr std::string_view kCommand = "plugin:drag|start_drag";
// Where a window keeps the drag that is under way from it.
constexpr const char* kDragKey = "zorv-drag-out";
constexpr const char* kReleased = "Museknappen ble sluppet før dra-ut kunne begynne.";

// One drag out of a window, from its start to its end. Owned by the window's object data, so that it goes
// with the window if the window goes first.
struct DragOut {
    std::vector<std::string> uris;
    Channel progress;
    bool failed = false;
};

void give_uris(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, DragOut* drag) {
    // A target may ask more than once.
    std::vector<gchar*> list;
    for (std::string& uri : drag->uris) list.push_back(uri.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
}

gboolean note_failure(GtkWidget*, GdkDragContext*, GtkDragResult, DragOut* drag) {
    drag->failed = true;
    return FALSE;
}

void finish(GtkWidget* source, GdkDragContext*, DragOut* drag) {
    drag->progress.send(Json{{"result", drag->failed ? "Cancelled" : "Dropped"}});
    g_signal_handlers_disconnect_by_data(source, drag);
    g_object_set_data(G_OBJECT(source), kDragKey, nullptr);
}

// The file addresses of the items: each must be an existing local file or folder, named by its full path.
Result<std::vector<std::string>> item_uris(const std::vector<std::string>& items) {
    if (items.empty()) return fail(invalid_arg_text(kCommand, "item", "expected at least one path"));
    std::vector<std::string> uris;
    for (const std::string& path : items) {
        if (!g_path_is_absolute(path.c_str()) || !g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
            return fail("Finner ikke det som skulle dras ut: " + path);
        }
        const GFreed<gchar> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
        if (!uri) return fail("Finner ikke det som skulle dras ut: " + path);
        uris.emplace_back(uri.get());
    }
    return uris;
}

Result<GObjectPtr<GdkPixbuf>> load_icon(const std::string& path) {
    GError* error = nullptr;
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_file(path.c_str(), &error));
    const GErrorPtr failed(error);
    if (!icon) return fail("Kunne ikke lese dra-ikonet: " + std::string(failed->message));
    return icon;
}

Result<Json> start_drag(Shell& shell, const PluginCall& call) {
    const PluginArgs args(call);
    auto items = args.text_list("item");
    if (!items) return fail(items.error());
    auto image = args.text("image");
    if (!image) return fail(image.error());
    if (auto options = args.object("options"); !options) return fail(options.error());
    auto progress = shell.bridge().channel(call, "onEvent");
    if (!progress) return fail(progress.error());
    auto uris = item_uris(*items);
    if (!uris) return fail(uris.error());
    auto icon = load_icon(*image);
    if (!icon) return fail(icon.error());

    WebWindow* window = shell.impl().window(call.window);
    if (window == nullptr) return fail("window not found: " + std::string(call.window));
    const GdkEvent* press = window->held_primary_press();
    if (press == nullptr) return fail(kReleased);
    GtkWidget* source = GTK_WIDGET(window->gtk_window());
    if (g_object_get_data(G_OBJECT(source), kDragKey) != nullptr) return fail("Et dra-ut pågår allerede.");

    auto* drag = new DragOut{std::move(*uris), std::move(*progress)};
    g_object_set_data_full(G_OBJECT(source), kDragKey, drag,
                           [](gpointer data) { delete static_cast<DragOut*>(data); });
    g_signal_connect(source, "drag-data-get", G_CALLBACK(give_uris), drag);
    g_signal_connect(source, "drag-failed", G_CALLBACK(note_failure), drag);
    g_signal_connect(source, "drag-end", G_CALLBACK(finish), drag);

    const GOwned<GtkTargetList, gtk_target_list_unref> targets(gtk_target_list_new(nullptr, 0));
    gtk_target_list_add_uri_targets(targets.get(), 0);
    GdkDragContext* context = gtk_drag_begin_with_coordinates(source, targets.get(), GDK_ACTION_COPY, 1,
                                                              const_cast<GdkEvent*>(press), -1, -1);
    if (context == nullptr) {
        g_signal_handlers_disconnect_by_data(source, drag);
        g_object_set_data(G_OBJECT(source), kDragKey, nullptr);
        return fail(kReleased);
    }
    GdkPixbuf* picture = icon->get();
    gtk_drag_set_icon_pixbuf(context, picture, gdk_pixbuf_get_width(picture) / 2,
                             gdk_pixbuf_get_height(picture) / 2);
    return Json(nullptr);
}

}  // namespace

Plugin drag_plugin() {
    return [](Shell& shell) {
        shell.add_plugin_command(std::string(kCommand), [&shell](const PluginCall& call, Reply reply) {
            reply.send(start_drag(shell, call));
        });
    };
}

}  // namespace zorv::shell
