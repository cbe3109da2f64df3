#include "shell/window_gtk.hpp"

#include <cstddef>
#include <memory>
#include <utility>

namespace zorv::embedded {
extern const unsigned char page_runtime[];
extern const std::size_t page_runtime_size;
}  // namespace zorv::embedded

namespace zorv::shell {
namespace {

// The width of the invisible border from which a frameless window is resized.
constexpr double kResizeBorder = 5.0;

// The colour both pages are drawn on. The window and its view show it until the page has painted, so a start
// shows no light frame before the dark page.
constexpr GdkRGBA kPageBackground{0x0f / 255.0, 0x11 / 255.0, 0x17 / 255.0, 1.0};

// The window's own background, drawn before the view has anything to show.
void paint_page_background(GtkWidget* window) {
    const GFreed<gchar> colour(gdk_rgba_to_string(&kPageBackground));
    const std::string css = std::string("window { background-color: ") + colour.get() + "; }";
    const GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

constexpr const char* kMessageHandler = "zorv";
constexpr const char* kUriList = "text/uri-list";

// The shell's runtime for a page of the window `label`: the page runtime called with the label.
std::string runtime_script(std::string_view label) {
    std::string script(reinterpret_cast<const char*>(embedded::page_runtime), embedded::page_runtime_size);
    return script + "(" + to_json_text(Json(label)) + ");";
}

bool has_scheme(const char* uri, std::initializer_list<const char*> schemes) {
    const char* scheme = g_uri_peek_scheme(uri);
    if (scheme == nullptr) return false;
    for (const char* allowed : schemes) {
        if (g_ascii_strcasecmp(scheme, allowed) == 0) return true;
    }
    return false;
}

// Of the web view's own context menu only what works on text is left: cut, copy, paste, delete and select
// all, as a text field offers them. Back, forward, stop and reload would throw away what a page holds (a
// settings form not yet saved), and the entries for links and pictures lead away from the program's pages. A
// menu with nothing left does not open.
bool works_on_text(WebKitContextMenuItem* item) {
    switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return true;
        default:
            return false;
    }
}

gboolean keep_text_entries_only(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                gpointer) {
    const GOwned<GList, g_list_free> items(g_list_copy(webkit_context_menu_get_items(menu)));
    bool after_entry = false;                    // an entry is kept, and no separator since
    WebKitContextMenuItem* separator = nullptr;  // kept if an entry follows it
    for (GList* link = items.get(); link != nullptr; link = link->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(link->data);
        if (webkit_context_menu_item_is_separator(item)) {
            if (after_entry) {
                separator = item;
                after_entry = false;
            } else {
                webkit_context_menu_remove(menu, item);
            }
        } else if (works_on_text(item)) {
            after_entry = true;
            separator = nullptr;
        } else {
            webkit_context_menu_remove(menu, item);
        }
    }
    if (separator != nullptr) webkit_context_menu_remove(menu, separator);
    return webkit_context_menu_get_n_items(menu) == 0;
}

// Holds a page's pending answer until the bridge delivers it, on the main thread, together with the script
// context the message came in: the answer is made in that context (a value of a context of the program's own
// now and then broke WebKit's allocator under load: "pas panic: deallocation did fail"). Both references go
// as the answer is given, on the main thread, whichever thread lets go of the holder last.
class PendingReply {
  public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

    // Main thread only; once. The page gets {"ok": ANSWER} or {"err": TEXT} as JSON text, which its runtime
    // parses: built as objects in a script context of the program's own, a listing of ten thousand items took
    // most of a second to copy across. The answer's text goes in whole, as to_json_text gives it: a large
    // answer is written ahead as text (JsonWriter) and cannot stand inside another value.
    void answer(const Result<Json>& result) {
        const std::string message =
            result ? "{\"ok\":" + to_json_text(*result) + "}" : to_json_text(Json{{"err", result.error()}});
        const GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), message.c_str()));
        webkit_script_message_reply_return_value(reply_.get(), value.get());
        reply_.reset();
        context_.reset();
    }

  private:
    GOwned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
    // The script context the message came in, in which its answer is made.
    GObjectPtr<JSCContext> context_;
};

const char* cursor_name(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST:
            return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH:
            return "n-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST:
            return "ne-resize";
        case GDK_WINDOW_EDGE_WEST:
            return "w-resize";
        case GDK_WINDOW_EDGE_EAST:
            return "e-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST:
            return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH:
            return "s-resize";
        default:
            return "se-resize";
    }
}

// Items dragged out of one of the program's windows (their source is the window itself, not a page): dropped
// back on a page they do nothing, so the drag ends as cancelled instead of reaching the page.
bool dragged_out_of_this_program(GdkDragContext* context) {
    GtkWidget* source = gtk_drag_get_source_widget(context);
    return source != nullptr && GTK_IS_WINDOW(source);
}

}  // namespace

WebWindow::WebWindow(Shell::Impl& shell, const config::WindowDefinition& definition)
    : shell_(shell), label_(definition.label), resizable_(definition.resizable) {
    window_.reset(GTK_WIDGET(g_object_ref_sink(gtk_window_new(GTK_WINDOW_TOPLEVEL))));
    GtkWindow* window = gtk_window();
    gtk_window_set_title(window, std::string(definition.title.value_or("Zorv Files")).c_str());
    gtk_window_set_default_size(window, definition.size.width, definition.size.height);
    gtk_window_set_decorated(window, definition.decorations);
    gtk_window_set_resizable(window, definition.resizable);
    gtk_window_set_focus_on_map(window, definition.focus);
    GdkGeometry limits{};
    int hints = 0;
    if (definition.min_size) {
        limits.min_width = definition.min_size->width;
        limits.min_height = definition.min_size->height;
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (definition.max_size) {
        limits.max_width = definition.max_size->width;
        limits.max_height = definition.max_size->height;
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints != 0)
        gtk_window_set_geometry_hints(window, nullptr, &limits, static_cast<GdkWindowHints>(hints));
    if (shell.context->default_window_icon) {
        gtk_window_set_icon(window, icon_pixbuf(*shell.context->default_window_icon).get());
    }
    g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
    paint_page_background(window_.get());

    const GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    g_signal_connect(content.get(), "script-message-with-reply-received::zorv", G_CALLBACK(on_script_message),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kMessageHandler,
                                                                           nullptr);
    const GOwned<WebKitUserScript, webkit_user_script_unref> runtime(
        webkit_user_script_new(runtime_script(label_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), runtime.get());

    // Both windows show the program's own pages: one page process serves them all (a related view shares the
    // first view's context and process).
    const bool automated = shell.options.automation;
    view_ =
        shell.windows.empty()
            ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context.get(),
                                           "user-content-manager", content.get(),
                                           "is-controlled-by-automation", automated, nullptr))
            : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                           shell.windows.front()->view(), "user-content-manager",
                                           content.get(), "is-controlled-by-automation", automated, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The pages are plain documents: drawn on the processor they need no GL context, which costs tens of
    // megabytes per page process (and a software GL where there is no GPU).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_web_view_set_background_color(view_, &kPageBackground);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(keep_text_entries_only), nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
    if (definition.drag_drop) {
        // Connected before WebKit's own handlers, which would otherwise open a dropped file as a page.
        g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
        g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
        g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
        g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    }

    gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    const std::string address = own_page_address(config::page_path(definition.url));
    webkit_web_view_load_uri(view_, address.c_str());
    if (definition.visible) gtk_widget_show(window_.get());
}

WebWindow::~WebWindow() {
    if (pending_leave_ != 0) g_source_remove(pending_leave_);
    if (pending_close_ != 0) g_source_remove(pending_close_);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_.get(), this);
}

void WebWindow::push(const std::string& message, std::function<void()> received) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "message", "s", message.c_str());
    webkit_web_view_call_async_javascript_function(
        view_, "window.__ZORV__.receive(message)", -1, g_variant_dict_end(&arguments), nullptr, nullptr,
        nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<std::function<void()>> received(static_cast<std::function<void()>*>(data));
            // A page that failed to take it (gone, or its script threw) has nothing more to say here.
            const GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, nullptr));
            (*received)();
        },
        new std::function<void()>(std::move(received)));
}

void WebWindow::request(WindowRequest request) {
    GtkWindow* window = gtk_window();
    switch (request) {
        case WindowRequest::Show:
            gtk_widget_show(window_.get());
            break;
        case WindowRequest::Hide:
            gtk_widget_hide(window_.get());
            break;
        case WindowRequest::Minimize:
            gtk_window_iconify(window);
            break;
        case WindowRequest::Unminimize:
            gtk_window_deiconify(window);
            break;
        case WindowRequest::SetFocus:
            gtk_window_present(window);
            break;
        case WindowRequest::ToggleMaximize:
            if (gtk_window_is_maximized(window)) {
                gtk_window_unmaximize(window);
            } else {
                gtk_window_maximize(window);
            }
            break;
    }
}

const GdkEvent* WebWindow::held_primary_press() const {
    GdkWindow* surface = gtk_widget_get_window(window_.get());
    if (!last_press_ || surface == nullptr || last_press_->button.button != 1) return nullptr;
    GdkModifierType held{};
    gdk_window_get_device_position(surface, gdk_event_get_device(last_press_.get()), nullptr, nullptr, &held);
    return (held & GDK_BUTTON1_MASK) != 0 ? last_press_.get() : nullptr;
}

Result<void> WebWindow::start_dragging() {
    const GdkEvent* pressed = held_primary_press();
    if (pressed == nullptr) return fail("the window is not being pressed");
    const auto& press = pressed->button;
    gtk_window_begin_move_drag(gtk_window(), static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                               static_cast<gint>(press.y_root), press.time);
    return {};
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, WebWindow* self) {
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    if (self->shell_.window_listener) self->shell_.window_listener(self->shell_.shell, self->label_, event);
    if (event.close_prevented) return TRUE;
    // Nothing keeps a closed window: it goes with its page, once this signal is over (unless the shell has
    // let go of it first, which takes this source away).
    gtk_widget_hide(self->window_.get());
    if (self->pending_close_ != 0) return TRUE;
    self->pending_close_ = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* window = static_cast<WebWindow*>(data);
            window->pending_close_ = 0;
            std::erase_if(window->shell_.windows,
                          [window](const auto& held) { return held.get() == window; });
            return G_SOURCE_REMOVE;
        },
        self);
    return TRUE;
}

gboolean WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, WebWindow* self) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    auto answer = [pending](Result<Json> result) { pending->answer(result); };

    const auto origin =
        is_own_page(webkit_web_view_get_uri(self->view_)) ? config::Origin::Local : config::Origin::Remote;
    const GFreed<char> text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    auto call = text ? read_page_call(text.get(), self->label_, origin) : fail("malformed call");
    if (!call) {
        answer(fail(call.error()));
        return TRUE;
    }
    self->shell_.bridge.handle(std::move(*call), std::move(answer));
    return TRUE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, WebWindow* self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // A link that would open a new window goes to the system's handler when it is a web, mail or phone
    // address; nothing else ever leaves the program's pages.
    const bool new_window =
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_get_mouse_button(action) == 1 && new_window &&
        has_scheme(uri, {"http", "https", "mailto", "tel"})) {
        if (auto opened = open_link(self->shell_.context->permissions, uri); !opened) notice(opened.error());
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, WebWindow* self) {
    if (event == WEBKIT_LOAD_COMMITTED) self->shell_.bridge.forget_page(self->label_);
    if (event != WEBKIT_LOAD_FINISHED) return;
    self->reloading_ = false;
    if (!self->loaded_) {
        self->loaded_ = true;
        self->shell_.page_loaded();
    }
}

gboolean WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                              WebWindow* self) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return FALSE;
    notice("the page process of the window " + self->label_ + " ended");
    if (!self->loaded_) {
        // A page that never came up: the web view cannot run here, which ends start-up.
        self->shell_.fatal = kStartupFailure;
        self->shell_.quit(kStartupFailure);
    } else if (!self->reloading_) {
        // The page went with its process and the window would stay blank: it loads again, in a new process.
        // Once only until it has loaded, so a page that brings its process down as it loads is not reloaded
        // for ever.
        self->reloading_ = true;
        webkit_web_view_reload(self->view_);
    }
    return FALSE;
}

std::optional<GdkWindowEdge> WebWindow::edge_at(double x, double y) const {
    if (!resizable_ || gtk_window_is_maximized(gtk_window())) return std::nullopt;
    const double width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
    const double height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
    const bool west = x < kResizeBorder, east = x >= width - kResizeBorder;
    const bool north = y < kResizeBorder, south = y >= height - kResizeBorder;
    if (north && west) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (north && east) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (south && west) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (south && east) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (north) return GDK_WINDOW_EDGE_NORTH;
    if (south) return GDK_WINDOW_EDGE_SOUTH;
    if (west) return GDK_WINDOW_EDGE_WEST;
    if (east) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

gboolean WebWindow::on_button_press(GtkWidget*, GdkEventButton* event, WebWindow* self) {
    if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
        if (const auto edge = self->edge_at(event->x, event->y)) {
            gtk_window_begin_resize_drag(self->gtk_window(), *edge, 1, static_cast<gint>(event->x_root),
                                         static_cast<gint>(event->y_root), event->time);
            return TRUE;
        }
    }
    // Kept for what the page asks a moment later: moving the window from a drag region, or a drag out of it.
    self->last_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    return FALSE;
}

gboolean WebWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, WebWindow* self) {
    const auto edge =
        (event->state & GDK_BUTTON1_MASK) == 0 ? self->edge_at(event->x, event->y) : std::nullopt;
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (edge) {
        if (!self->edge_cursor_set_ || self->cursor_edge_ != *edge) {
            const GObjectPtr<GdkCursor> cursor(
                gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(*edge)));
            gdk_window_set_cursor(surface, cursor.get());
            self->cursor_edge_ = *edge;
            self->edge_cursor_set_ = true;
        }
        return TRUE;
    }
    if (self->edge_cursor_set_) {
        gdk_window_set_cursor(surface, nullptr);
        self->edge_cursor_set_ = false;
    }
    return FALSE;
}

bool WebWindow::accepts_drop(GdkDragContext* context) const {
    // Drags inside the page are the page's own.
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == gdk_atom_intern_static_string(kUriList)) return true;
    }
    return false;
}

void WebWindow::emit_drag(std::string_view kind, Json payload) {
    shell_.bridge.emit_to(label_, "zorv://drag-" + std::string(kind), std::move(payload));
}

gboolean WebWindow::on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                                   WebWindow* self) {
    if (dragged_out_of_this_program(context)) {
        gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
        return TRUE;
    }
    if (!self->accepts_drop(context)) return FALSE;
    if (self->pending_leave_ != 0) {
        g_source_remove(self->pending_leave_);
        self->pending_leave_ = 0;
    }
    const Json position{{"x", x}, {"y", y}};
    if (!self->drag_inside_) {
        self->drag_inside_ = true;
        self->emit_drag("enter", Json{{"paths", Json::array()}, {"position", position}});
    }
    self->emit_drag("over", Json{{"position", position}});
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void WebWindow::on_drag_leave(GtkWidget*, GdkDragContext* context, guint, WebWindow* self) {
    if (!self->drag_inside_ || gtk_drag_get_source_widget(context) != nullptr) return;
    // GTK also leaves just before a drop: the leave counts only when no drop follows it.
    if (self->pending_leave_ != 0) return;
    self->pending_leave_ = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* window = static_cast<WebWindow*>(data);
            window->pending_leave_ = 0;
            window->drag_inside_ = false;
            window->emit_drag("leave", Json(nullptr));
            return G_SOURCE_REMOVE;
        },
        self);
    g_signal_stop_emission_by_name(self->view_, "drag-leave");
}

gboolean WebWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                 WebWindow* self) {
    if (dragged_out_of_this_program(context)) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    if (!self->accepts_drop(context)) return FALSE;
    if (self->pending_leave_ != 0) {
        g_source_remove(self->pending_leave_);
        self->pending_leave_ = 0;
    }
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
    g_signal_stop_emission_by_name(widget, "drag-drop");
    return TRUE;
}

void WebWindow::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                      GtkSelectionData* data, guint, guint time, WebWindow* self) {
    if (gtk_drag_get_source_widget(context) != nullptr) return;
    Json paths = Json::array();
    if (const GOwned<gchar*, g_strfreev> uris(gtk_selection_data_get_uris(data)); uris) {
        for (gchar** uri = uris.get(); *uri != nullptr; ++uri) {
            if (const GFreed<gchar> path(g_filename_from_uri(*uri, nullptr, nullptr)); path)
                paths.push_back(path_text(path.get()));
        }
    }
    self->drag_inside_ = false;
    self->emit_drag("drop", Json{{"paths", std::move(paths)}, {"position", Json{{"x", x}, {"y", y}}}});
    gtk_drag_finish(context, TRUE, FALSE, time);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace zorv::shell
