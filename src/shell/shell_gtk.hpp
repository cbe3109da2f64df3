#pragma once

// The GTK side of the shell, shared by its files. Only src/shell includes this header.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.hpp"
#include "shell/g_owned.hpp"
#include "shell/shell.hpp"

namespace zorv::shell {

class WebWindow;

// The tray icon with its menu, as the tray's own file builds it; it lives as long as the shell.
struct Tray;
struct TrayDeleter {
    void operator()(Tray* tray) const;
};

// Writes the shell's one-line notice to standard error (no user sees it; the exit status tells).
void notice(std::string_view text);

struct Shell::Impl {
    explicit Impl(Shell& owner);
    ~Impl();

    // Everything of Shell::run up to the end of the event loop: the exit code, or kStartupFailure.
    int run_loop(config::ApplicationContext given, const RunOptions& run_options);
    // Runs `work` on the main thread: at once when called there, else from the event loop.
    void post(std::function<void()> work);
    // Ends the process with a notice when called off the main thread: `what` needs the windows, the tray or
    // the event loop, which GTK lets only that thread touch.
    void expect_main_thread(std::string_view what) const;
    WebWindow* window(std::string_view label) const;
    void quit(int code);
    // Removes the tray icon's folder, if there is one: on the way out, since the process ends without
    // destructors.
    void remove_tray_icon_dir();

    // Sends the program's events (App::emit) to the pages of every window.
    struct WindowsEmitter final : zorv::Emitter {
        Bridge* bridge = nullptr;
        void emit(std::string_view event, const Json& payload) override {
            bridge->emit(std::string(event), payload);
        }
    };

    Shell& shell;
    const std::thread::id main_thread = std::this_thread::get_id();

    WindowsEmitter emitter;
    TaskRuntime runtime;
    App app{emitter, runtime};
    Bridge bridge;
    std::optional<Dispatcher> dispatcher;
    std::vector<Plugin> plugins;
    SetupHook setup_hook;
    WindowEventListener window_listener;
    TerminationHandler termination_handler;

    std::optional<config::ApplicationContext> context;
    RunOptions options;
    GObjectPtr<WebKitWebContext> web_context;
    std::vector<std::unique_ptr<WebWindow>> windows;
    std::size_t automation_views_given = 0;

    // The tray, kept for the life of the process, and the folder that holds its icon file.
    std::unique_ptr<Tray, TrayDeleter> tray;
    std::filesystem::path tray_icon_dir;

    bool running = false;
    bool quitting = false;
    bool restarting = false;
    int exit_code = 0;
    std::optional<int> fatal;  // set when start-up fails after the loop began (a page's process died)
    // Start-up lasts until every window's page has loaded; a fatal error of the libraries before then is a
    // failed start-up (read from any thread).
    std::atomic<bool> started{false};
    void page_loaded();
};

// The program's own pages: where a window's page is (`path` such as "/settings"), and whether an address is
// one of them (the local origin, zorv://localhost, and nothing else). Only these are served, shown in a
// window, or let call the program's commands.
std::string own_page_address(std::string_view path);
bool is_own_page(const char* uri);

// The window and file-drop plugins every shell has; registered when the shell starts.
void add_window_commands(Shell::Impl& shell);

// With ZORV_LOOP_STALL_LOG naming a file, the shell benchmark's measure of the event loop: every tick of a
// 5 ms timer on the loop that comes more than 1 ms late is appended to the file as one line,
// "MONOTONIC_US LATENESS_US" (CLOCK_MONOTONIC in microseconds, as GLib and Python's time.monotonic read it).
inline constexpr const char* kLoopStallLogVariable = "ZORV_LOOP_STALL_LOG";
void watch_loop_stalls(const std::filesystem::path& file);

// The program's default icon as a pixbuf over the constant pixel data.
GObjectPtr<GdkPixbuf> icon_pixbuf(const config::Icon& icon);

// Destroys a widget that the program holds a reference of its own to (a top-level window, a popup menu),
// which takes it off the screen and out of the window that holds it, then drops that reference.
inline void destroy_widget(GtkWidget* widget) {
    gtk_widget_destroy(widget);
    g_object_unref(widget);
}
using GWidgetPtr = GOwned<GtkWidget, destroy_widget>;

// Opens a web, mail or phone address with the system's default handler, when the opener's patterns allow it.
Result<void> open_link(const config::PermissionTable& permissions, std::string_view url);

// A local path as UTF-8 text (invalid sequences replaced), as every path reaches a page.
std::string path_text(const char* path);

}  // namespace zorv::shell
