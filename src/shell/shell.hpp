#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/context.hpp"
#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "core/result.hpp"
#include "shell/bridge.hpp"

// The desktop web-view shell: frameless windows holding the program's pages, the page <-> native bridge,
// the tray, and the plugins the pages call. It is built in the order the start-up gives (state,
// plugins, command table, hooks) and then run with the application configuration; from then on the
// event loop on the main thread is the program. Nothing in this header needs GTK.
namespace zorv::shell {

class Shell;

// What a window can be asked to do.
enum class WindowRequest { Show, Hide, Minimize, Unminimize, SetFocus, ToggleMaximize };

// One event of a window, as the window-event listener sees it.
struct WindowEvent {
    enum class Kind { CloseRequested };
    Kind kind;
    bool close_prevented = false;

    // Keeps the window (the default closes it).
    void prevent_close() { close_prevented = true; }
};

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

// A mouse event of the tray icon, as the icon handler sees it. Tray hosts report single activations; the
// shell makes the second of two primary ones within the desktop's double-click time a double click, as a
// window system would.
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick };
    enum class Button { Left, Middle, Right };
    Kind kind;
    Button button;
};

// A tray icon with its menu, as the shell builds it. The menu opens on the secondary button only: a primary
// click reaches the icon handler instead.
struct TraySpec {
    std::string id;
    config::Icon icon;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    std::function<void(Shell&, std::string_view item_id)> on_menu_event;
    std::function<void(Shell&, const TrayIconEvent&)> on_icon_event;
    // The icon was shown in a tray and no tray shows it any more (see Shell::tray_shown), and none has taken
    // it again within kTrayGoneGrace: a panel that restarts at once is no reason to act.
    std::function<void(Shell&)> on_gone;
};

// How long the icon may be out of every tray before the tray's `on_gone` handler hears of it.
inline constexpr int kTrayGoneGraceMs = 2000;

// Registers a plugin's commands with the shell; the shell calls it once, when it starts.
using Plugin = std::function<void(Shell&)>;

using SetupHook = std::function<Result<void>(Shell&)>;
using WindowEventListener = std::function<void(Shell&, std::string_view label, WindowEvent&)>;
// What SIGTERM, SIGINT and SIGHUP do; runs on the main thread, once per signal.
using TerminationHandler = std::function<void(Shell&)>;

struct RunOptions {
    // Lets WebKitWebDriver drive the windows. Only the end-to-end tests set it.
    bool automation = false;
};

// Exit status of every fatal start-up failure.
inline constexpr int kStartupFailure = 101;

class Shell {
  public:
    Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    ~Shell();

    // The application as command bodies reach it: events to every window, the task runtime, the state.
    App& app();

    void add_plugin(Plugin plugin);
    void set_command_table(std::vector<Command> table);
    void set_setup_hook(SetupHook hook);
    void on_window_event(WindowEventListener listener);
    // Takes SIGTERM, SIGINT and SIGHUP from their default (the process's end on the spot, which would leave a
    // drive mounted by an rclone that nobody ends) to `handler`, from the moment the shell runs.
    void on_termination_signal(TerminationHandler handler);

    // Opens the display, creates the configuration's windows, calls the setup hook and runs the event loop
    // until exit(). Returns the exit code: the one given to exit(), or kStartupFailure when the shell
    // cannot start (no display, a window or the setup hook fails), after a notice on standard error.
    int run(config::ApplicationContext context, const RunOptions& options);

    // While running (main thread only: a call from another thread ends the process with a notice):
    bool has_window(std::string_view label) const;
    std::vector<std::string> window_labels() const;
    bool window_visible(std::string_view label) const;
    Result<void> window_request(std::string_view label, WindowRequest request);
    Result<void> build_tray(TraySpec spec);
    // Takes the tray icon away, once the event being handled has been answered (a click on its own menu).
    void hide_tray();
    // Whether a tray shows the icon now: a StatusNotifierWatcher has taken the item and has a host registered
    // (a panel that draws the items), or an X tray has embedded the stand-in icon. A stock GNOME Shell has
    // neither. False before the tray is built and after hide_tray.
    bool tray_shown() const;
    const config::ApplicationContext& context() const;
    Bridge& bridge();
    void add_plugin_command(std::string key, PluginHandler handler);
    // From any thread:
    // Ends the event loop; run() then returns `code`.
    void exit(int code);
    // Ends the event loop and starts the program anew in this process, with the same arguments.
    void restart();

    // The GTK side, for the shell's own files.
    struct Impl;
    Impl& impl() { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

// The plugins the pages call, besides the window and event commands every shell has.
Plugin opener_plugin();
// Ending and restarting the program. `before_restart` starts on the main thread when a page asks for a
// restart: what the program must end itself, since the new process image cannot. It calls `done` (from any
// thread) when that has ended, and the restart follows.
using BeforeRestart = std::function<void(Shell&, std::move_only_function<void()> done)>;
Plugin process_plugin(BeforeRestart before_restart);
Plugin dialog_plugin();
// Dragging local files out of a window, from the press that began the page's own drag gesture.
Plugin drag_plugin();
// Update checks, downloads and installations (shell/updater.hpp), with the configuration's endpoint and key.
Plugin updater_plugin();

}  // namespace zorv::shell
