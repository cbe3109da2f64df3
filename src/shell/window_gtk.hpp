#pragma once

#include <functional>
#include <string>

#include "shell/shell_gtk.hpp"

namespace zorv::shell {

// One frameless top-level window holding a web view with one of the program's pages. The window's
// pointer handling gives what a system frame would: resizing from the edges, and moving the window from
// the page's drag regions.
class WebWindow {
  public:
    WebWindow(Shell::Impl& shell, const config::WindowDefinition& definition);
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;
    ~WebWindow();

    const std::string& label() const { return label_; }
    GtkWindow* gtk_window() const { return GTK_WINDOW(window_.get()); }
    WebKitWebView* view() const { return view_; }
    bool loaded() const { return loaded_; }

    // Hands one message to the page's runtime (window.__ZORV__.receive); `received` runs once the page has
    // taken it, or failed to.
    void push(const std::string& message, std::function<void()> received);
    void request(WindowRequest request);
    // Moves the window with the pointer, when the primary button is still held since its last press.
    Result<void> start_dragging();
    // The last press of the primary button on the page, while that button is still held; null otherwise.
    // A move of the window or a drag out of it starts from this press.
    const GdkEvent* held_primary_press() const;

  private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, WebWindow* self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, WebWindow* self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, WebWindow* self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, WebWindow* self);
    static gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                              WebWindow* self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, WebWindow* self);
    static gboolean on_motion(GtkWidget*, GdkEventMotion* event, WebWindow* self);
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                                   WebWindow* self);
    static void on_drag_leave(GtkWidget*, GdkDragContext* context, guint time, WebWindow* self);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                                 WebWindow* self);
    static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint x, gint y,
                                      GtkSelectionData* data, guint info, guint time, WebWindow* self);

    std::optional<GdkWindowEdge> edge_at(double x, double y) const;
    void emit_drag(std::string_view kind, Json payload);
    bool accepts_drop(GdkDragContext* context) const;

    Shell::Impl& shell_;
    std::string label_;
    bool resizable_;
    // The top-level window, destroyed with this; the view lives inside it.
    GWidgetPtr window_;
    WebKitWebView* view_ = nullptr;
    bool loaded_ = false;
    // Set while the page loads again after its process ended.
    bool reloading_ = false;
    GOwned<GdkEvent, gdk_event_free> last_press_;
    GdkWindowEdge cursor_edge_{};
    bool edge_cursor_set_ = false;
    // File drops from other programs.
    bool drag_inside_ = false;
    guint pending_leave_ = 0;
    // The idle source that drops this window once a close went through.
    guint pending_close_ = 0;
};

}  // namespace zorv::shell
