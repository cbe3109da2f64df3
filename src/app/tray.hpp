#pragma once

#include <string_view>

#include "config/context.hpp"
#include "core/result.hpp"
#include "shell/shell.hpp"

// The program in the tray: closing a window only hides it, the tray's menu brings the main window back or
// ends the program.
namespace zorv {

// The tray icon and its menu: "Åpne Zorv Files" (`open`) and "Avslutt" (`quit`). Fails without a default
// window icon.
Result<shell::TraySpec> tray_spec(const config::ApplicationContext& context);

// The setup hook: builds the tray and does nothing else.
Result<void> setup_tray(shell::Shell& shell);

// The one window-event listener: a close request of `main` or `settings` hides the window instead.
void on_window_event(shell::Shell& shell, std::string_view label, shell::WindowEvent& event);

void on_tray_menu_event(shell::Shell& shell, std::string_view item_id);

// Shows the main window, restored and focused.
void show_main_window(shell::Shell& shell);

}  // namespace zorv
