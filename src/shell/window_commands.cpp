// The window plugin of the pages ("plugin:window|…"): what the title bar, the drag regions and the
// pages' window handling ask of the windows, and the queries they may make.
#include "shell/window_gtk.hpp"

namespace zorv::shell {
namespace {

using WindowBody = std::function<Result<Json>(WebWindow&)>;

// A window command acts on the window named by `label`, or on the calling window when none is named.
void add(Shell::Impl& shell, std::string_view command, WindowBody body) {
    // Each command reads an optional "label". A malformed label fails the reply, and a missing
    // label means the window the call came from.
    shell.bridge.add_plugin_command("plugin:window|" + std::string(command),
                                    [&shell, body = std::move(body)](const PluginCall& call, Reply reply) {
                                        auto label = PluginArgs(call).optional_text("label");
                                        if (!label) return reply.send(fail(label.error()));
                                        const std::string target = label->value_or(std::string(call.window));
                                        // A label that names no open window fails with that name
                                        // instead of acting on some other window.
                                        WebWindow* window = shell.window(target);
                                        if (window == nullptr)
                                            return reply.send(fail("window not found: " + target));
                                        reply.send(body(*window));
                                    });
}

// Wraps a request into a body whose reply is null as soon as the request is handed to the window,
// not once the window has acted on it.
WindowBody request(WindowRequest what) {
    return [what](WebWindow& window) -> Result<Json> {
        window.request(what);
        return Json(nullptr);
    };
}

// Adapts a read that cannot fail into a WindowBody, so every query answers with a plain value.
WindowBody query(std::function<Json(WebWindow&)> read) {
    return [read = std::move(read)](WebWindow& window) -> Result<Json> { return read(window); };
}

// A window that is not yet realized has no GdkWindow. It then counts as having no state, so
// is_minimized answers false.
bool has_state(WebWindow& window, GdkWindowState state) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
    return surface != nullptr && (gdk_window_get_state(surface) & state) != 0;
}

// GTK reports sizes in logical pixels, and multiplying by the scale factor gives physical ones.
// For example, 800×600 at scale 2 gives 1600×1200.
Json physical_size(WebWindow& window, int width, int height) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window.gtk_window()));
    return Json{{"width", width * scale}, {"height", height * scale}};
}

}  // namespace

void add_window_commands(Shell::Impl& shell) {
    add(shell, "minimize", request(WindowRequest::Minimize));
    add(shell, "show", request(WindowRequest::Show));
    add(shell, "hide", request(WindowRequest::Hide));
    add(shell, "set_focus", request(WindowRequest::SetFocus));
    add(shell, "toggle_maximize", request(WindowRequest::ToggleMaximize));
    // The drag region's double click: a window that cannot be resized keeps its size.
    add(shell, "internal_toggle_maximize", [](WebWindow& window) -> Result<Json> {
        if (gtk_window_get_resizable(window.gtk_window())) window.request(WindowRequest::ToggleMaximize);
        return Json(nullptr);
    });
    // A close request: the window-event listener decides what it means (for both windows: hiding).
    add(shell, "close", [](WebWindow& window) -> Result<Json> {
        // gtk_window_close raises the same delete request as the title bar's close button, so the
        // listener handles it instead of the window being destroyed here.
        gtk_window_close(window.gtk_window());
        return Json(nullptr);
    });
    add(shell, "start_dragging", [](WebWindow& window) -> Result<Json> {
        // A failed drag start is passed back to the page as the failure.
        if (auto started = window.start_dragging(); !started) return fail(started.error());
        return Json(nullptr);
    });
    // Registered directly rather than through add, since it acts on no single window and needs no
    // label lookup.
    shell.bridge.add_plugin_command(
        "plugin:window|get_all_windows",
        [&shell](const PluginCall&, Reply reply) { reply.send(Json(shell.shell.window_labels())); });

    add(shell, "is_visible",
        query([](WebWindow& w) { return Json(gtk_widget_get_visible(GTK_WIDGET(w.gtk_window())) != 0); }));
    add(shell, "is_maximized",
        query([](WebWindow& w) { return Json(gtk_window_is_maximized(w.gtk_window()) != 0); }));
    add(shell, "is_minimized",
        query([](WebWindow& w) { return Json(has_state(w, GDK_WINDOW_STATE_ICONIFIED)); }));
    add(shell, "is_focused",
        query([](WebWindow& w) { return Json(gtk_window_is_active(w.gtk_window()) != 0); }));
    add(shell, "is_decorated",
        query([](WebWindow& w) { return Json(gtk_window_get_decorated(w.gtk_window()) != 0); }));
    add(shell, "is_resizable",
        query([](WebWindow& w) { return Json(gtk_window_get_resizable(w.gtk_window()) != 0); }));
    add(shell, "title", query([](WebWindow& w) { return Json(gtk_window_get_title(w.gtk_window())); }));
    add(shell, "scale_factor",
        query([](WebWindow& w) { return Json(gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window()))); }));
    add(shell, "inner_size", query([](WebWindow& w) {
            // Measures only the web view's allocation, so anything in the window outside the view
            // is left out of the inner size.
            GtkWidget* view = GTK_WIDGET(w.view());
            return physical_size(w, gtk_widget_get_allocated_width(view),
                                 gtk_widget_get_allocated_height(view));
        }));
    add(shell, "outer_size", query([](WebWindow& w) {
            int width = 0, height = 0;
            // Takes the whole window's size as GTK tracks it, which can be larger than the view's
            // allocation used for inner_size.
            gtk_window_get_size(w.gtk_window(), &width, &height);
            return physical_size(w, width, height);
        }));
}

}  // namespace zorv::shell
