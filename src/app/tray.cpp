#include "app/tray.hpp"

#include <algorithm>

#include "storage/mount.hpp"

namespace zorv {

Result<shell::TraySpec> tray_spec(const config::ApplicationContext& context) {
    if (!context.default_window_icon) return fail("the configuration has no default window icon");
    return shell::TraySpec{
        .id = "main",
        .icon = *context.default_window_icon,
        .tooltip = "Zorv Files",
        .menu = {{"open", "Åpne Zorv Files"}, {"quit", "Avslutt"}},
        .on_menu_event = on_tray_menu_event,
        .on_icon_event = on_tray_icon_event,
        .on_gone = on_tray_gone,
    };
}

Result<void> setup_tray(shell::Shell& shell) {
    auto spec = tray_spec(shell.context());
    if (!spec) return fail(spec.error());
    return shell.build_tray(std::move(*spec));
}

namespace {

// Whether any window of the program is on screen.
bool a_window_is_shown(const shell::Shell& shell) {
    return std::ranges::any_of(shell.window_labels(),
                               [&](const std::string& label) { return shell.window_visible(label); });
}

// With no tray to bring a window back from, the program keeps a window on screen.
void keep_in_sight(shell::Shell& shell) {
    if (!shell.tray_shown() && !a_window_is_shown(shell)) show_main_window(shell);
}

}  // namespace

void on_window_event(shell::Shell& shell, std::string_view label, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
    // The configuration's windows; a window of any other kind is left to close.
    if (std::ranges::none_of(shell.context().windows,
                             [&](const auto& window) { return window.label == label; }))
        return;
    event.prevent_close();
    if (label == config::MAIN_WINDOW && !shell.tray_shown()) {
        quit_app(shell);
        return;
    }
    (void)shell.window_request(label, shell::WindowRequest::Hide);
    keep_in_sight(shell);
}

void on_tray_menu_event(shell::Shell& shell, std::string_view item_id) {
    if (item_id == "open") {
        show_main_window(shell);
    } else if (item_id == "quit") {
        quit_app(shell);
    }
}

void quit_app(shell::Shell& shell) {
    // Gone from the screen at once; the process ends once the drive mount, if any, has ended, which waits for
    // what was written to the drive to reach the storage.
    for (const std::string& label : shell.window_labels())
        (void)shell.window_request(label, shell::WindowRequest::Hide);
    shell.hide_tray();
    stop_mount_silently(shell.app(), [&shell] { shell.exit(0); });
}

void on_tray_gone(shell::Shell& shell) {
    keep_in_sight(shell);
}

void on_tray_icon_event(shell::Shell& shell, const shell::TrayIconEvent& event) {
    if (event.kind == shell::TrayIconEvent::Kind::DoubleClick &&
        event.button == shell::TrayIconEvent::Button::Left) {
        show_main_window(shell);
    }
}

void before_restart(shell::Shell& shell, std::move_only_function<void()> done) {
    stop_mount_silently(shell.app(), std::move(done));
}

void show_main_window(shell::Shell& shell) {
    if (!shell.has_window(config::MAIN_WINDOW)) return;
    for (const auto request :
         {shell::WindowRequest::Show, shell::WindowRequest::Unminimize, shell::WindowRequest::SetFocus}) {
        (void)shell.window_request(config::MAIN_WINDOW, request);
    }
}

}  // namespace zorv
