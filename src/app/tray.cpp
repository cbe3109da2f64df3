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
    };
}

Result<void> setup_tray(shell::Shell& shell) {
    auto spec = tray_spec(shell.context());
    if (!spec) return fail(spec.error());
    return shell.build_tray(std::move(*spec));
}

void on_window_event(shell::Shell& shell, std::string_view label, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
    // The configuration's windows; a window of any other kind is left to close.
    if (std::ranges::none_of(shell.context().windows,
                             [&](const auto& window) { return window.label == label; }))
        return;
    (void)shell.window_request(label, shell::WindowRequest::Hide);
    event.prevent_close();
}

void on_tray_menu_event(shell::Shell& shell, std::string_view item_id) {
    if (item_id == "open") {
        show_main_window(shell);
    } else if (item_id == "quit") {
        // Gone from the screen at once; the process ends once the drive mount, if any, has ended, which waits
        // for what was written to the drive to reach the storage. A running mirror is left to itself.
        for (const std::string& label : shell.window_labels())
            (void)shell.window_request(label, shell::WindowRequest::Hide);
        shell.hide_tray();
        stop_mount_silently(shell.app(), [&shell] { shell.exit(0); });
    }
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
