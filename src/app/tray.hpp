#pragma once

#include <string_view>

#include "config/context.hpp"
#include "core/result.hpp"
#include "shell/shell.hpp"

// The program in the tray: closing a window only hides it, the tray's menu or a double click on its icon
// brings the main window back, the menu ends the program; and what the program does before it starts anew.
//
// All of that assumes a tray that shows the icon, which not every desktop has (a stock GNOME Shell has
// none). The program is never left running where nobody can see it: while no tray shows the icon, closing
// the main window ends the program as "Avslutt" does, and a tray that goes away while no window is shown
// brings the main window back. SIGTERM, SIGINT and SIGHUP end it as "Avslutt" does too.
namespace zorv {

// The tray icon and its menu: "Åpne Zorv Files" (`open`) and "Avslutt" (`quit`). Fails without a default
// window icon.
Result<shell::TraySpec> tray_spec(const config::ApplicationContext& context);

// The setup hook: builds the tray and does nothing else.
Result<void> setup_tray(shell::Shell& shell);

// The one window-event listener: a close request of `main` or `settings` hides the window instead, except
// that closing `main` while no tray shows the icon ends the program (quit_app).
void on_window_event(shell::Shell& shell, std::string_view label, shell::WindowEvent& event);

// `open` shows the main window. `quit` ends the program (quit_app).
void on_tray_menu_event(shell::Shell& shell, std::string_view item_id);

// The program's one way out ("Avslutt"): every window and the tray icon go at once, and the program ends
// with status 0 once the drive mount, if any, has ended (its write-back queue drained, bounded). A running
// mirror is left to itself.
void quit_app(shell::Shell& shell);

// No tray shows the icon any more: the main window comes back unless a window is shown.
void on_tray_gone(shell::Shell& shell);

// A left double click on the tray icon shows the main window; every other click does nothing.
void on_tray_icon_event(shell::Shell& shell, const shell::TrayIconEvent& event);

// Before a page's restart (after an update): the drive mount is stopped silently, as the tray's quit stops
// it, and `done` runs when it has ended. Left running, the mount's rclone would belong to no one: the new
// process image knows nothing of it, and with its output pipes closed by the restart it dies at its next
// line, without unmounting and without uploading what waits in its cache.
void before_restart(shell::Shell& shell, std::move_only_function<void()> done);

// Shows the main window, restored and focused.
void show_main_window(shell::Shell& shell);

}  // namespace zorv
