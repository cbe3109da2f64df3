"""The tray icon as a desktop's tray host sees it and clicks it over D-Bus: its properties, its double click,
its registration with the panel's StatusNotifierWatcher (one there at start, one that starts later, none); its
stand-in in an X tray, clicked with the real pointer; and what closing the main window means with and without a
tray that shows the icon.

    xvfb-run -a dbus-run-session -- python3 tray_test.py BUILD/zorv-files
    (ZORV_E2E_SNI_WATCHER names BUILD/tests/sni-watcher)"""
import os
import re
import subprocess
import time

from harness import (MAIN_TITLE, TrayHost, TrayIcon, check, close_main_by_its_button, expect_clean_exit,
                     expect_equal, main, start, stopped, tray_icon_folders, visible_windows, visible_windows_of_class,
                     wait_until, window_position, xdotool)

# How long the program waits for a tray that let its icon go to come back (kTrayGoneGraceMs).
TRAY_GONE_GRACE = 2.0


def desktop_double_click_time(ms):
    """Sets the double-click time as a desktop gives it to GTK programs."""
    folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "gtk-3.0")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.ini"), "w") as settings:
        settings.write(f"[Settings]\ngtk-double-click-time={ms}\n")


def quit_by_the_menu(tray, program):
    tray.click("Avslutt", ends_program=True)
    expect_clean_exit(program)


def activations(tray, calls, pause):
    for index, call in enumerate(calls):
        if index:
            time.sleep(pause)
        tray.item(*call)


def a_double_activation_shows_the_hidden_main_window(app):
    """Hosts send Activate on each primary click; two within the desktop's double-click time are the double
    click that shows the main window. GTK's default time (400 ms) first, then a desktop's longer one."""
    activate = ("Activate", 10, 10)
    runs = (
        # double-click time (None: GTK's default), calls that must leave the window hidden, the pause
        # between the two Activate calls that must show it
        (None, (
            ("one Activate", [activate], 0),
            ("two Activate a second apart", [activate] * 2, 1.0),
            ("two SecondaryActivate", [("SecondaryActivate", 10, 10)] * 2, 0),
            ("two Scroll", [("Scroll", 120, "vertical")] * 2, 0),
            ("two ContextMenu", [("ContextMenu", 10, 10)] * 2, 0),
        ), 0),
        (3000, (("two Activate 3.5 s apart", [activate] * 2, 3.5),), 1.0),
    )
    for double_click_ms, hidden_after, pause in runs:
        if double_click_ms:
            desktop_double_click_time(double_click_ms)
        host = TrayHost()
        program = start(app)
        try:
            host.wait_for_item()
            tray = TrayIcon()
            close_main_by_its_button()
            # Each case ends with a pause longer than the double-click time, so that none completes the next.
            settle = (double_click_ms or 400) / 1000 + 0.5
            for what, calls, between in hidden_after:
                activations(tray, calls, between)
                time.sleep(settle)
                expect_equal(visible_windows(MAIN_TITLE), [], f"main windows shown after {what}")

            activations(tray, [activate] * 2, pause)
            shown = wait_until("the main window after two Activate", lambda: visible_windows(MAIN_TITLE), timeout=5)
            expect_equal([size for _, *size in shown], [[1000, 700]], "main window after the double click")
            quit_by_the_menu(tray, program)
        finally:
            if program.poll() is None:
                program.kill()
            host.stop()


def window_type(window):
    """The kind of window it says it is (_NET_WM_WINDOW_TYPE_…): NORMAL, POPUP_MENU, TOOLTIP, …"""
    said = subprocess.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"], capture_output=True, text=True,
                          timeout=20).stdout
    found = re.search(r"_NET_WM_WINDOW_TYPE_(\w+)", said)
    return found.group(1) if found else None


def an_x_tray_shows_the_stand_in_icon(app):
    """No watcher, but an XEmbed tray (trayer, as older X desktops run one): the stand-in icon sits in it and hears
    real presses. A single click does nothing, a double click shows the main window, the right button opens the
    menu, whose "Avslutt" ends the program."""
    panel = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                              "--height", "40"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    program = start(app)
    try:
        (icon, width, height), = wait_until("the icon in the X tray",
                                            lambda: visible_windows_of_class("zorv-files-main"))
        left, top = window_position(icon)
        close_main_by_its_button()
        xdotool("mousemove", left + width // 2, top + height // 2)
        xdotool("click", 1)
        time.sleep(0.9)
        expect_equal(visible_windows(MAIN_TITLE), [], "main windows shown after one click")
        xdotool("click", "--repeat", 2, "--delay", 60, 1)
        wait_until("the main window after a double click", lambda: visible_windows(MAIN_TITLE), timeout=5)

        xdotool("click", 3)
        # The program's menu, not the icon's tooltip, which shows too while the pointer rests on the icon.
        (menu, _, menu_height), = wait_until("the icon's menu", lambda: [
            window for window in visible_windows_of_class("zorv-files") if window_type(window[0]) == "POPUP_MENU"])
        menu_left, menu_top = window_position(menu)
        # Two items of one height: "Åpne Zorv Files", then "Avslutt".
        xdotool("mousemove", menu_left + 40, menu_top + menu_height * 3 // 4)
        xdotool("click", 1)
        expect_clean_exit(program)
    finally:
        if program.poll() is None:
            program.kill()
        stopped(panel, "the X tray")


def the_item_is_what_a_host_reads(app):
    """Without a watcher on the bus the program starts all the same; its item tells a host what to show."""
    program = start(app)
    try:
        wait_until("the main window", lambda: visible_windows(MAIN_TITLE))
        tray = TrayIcon()
        expect_equal(tray.labels(), ["Avslutt", "Åpne Zorv Files"], "tray menu")
        properties = tray.properties()
        for shown in ("'ItemIsMenu': <false>", "'Status': <'Active'>", "'Category': <'ApplicationStatus'>",
                      "'ToolTip': <('', @a(iiay) [], 'Zorv Files', '')>", "'IconName': <'zorv-files'>",
                      f"'Menu': <objectpath '{tray.menu_path}'>", "'IconPixmap': <[(32, 32, [byte "):
            check(shown in properties, f"the item's properties lack {shown}: {properties[:400]}")
        theme = re.search(r"'IconThemePath': <'([^']+)'>", properties).group(1)
        check(os.path.isfile(os.path.join(theme, "zorv-files.png")), "the named icon is not in the theme path")
        expect_equal(os.path.basename(theme) in tray_icon_folders(), True, "the theme path is the icon's folder")
        quit_by_the_menu(tray, program)
    finally:
        if program.poll() is None:
            program.kill()


def follows_trays_that_come_and_go(app):
    """No tray at start. A panel that starts later takes the item, and closing the main window then hides it.
    The panel's host ends while its watcher stays: the main window comes back, since nothing could bring it back
    now. A panel that restarts at once (its watcher ends and a new one takes the item within the grace time)
    changes nothing on screen. The last panel ends: the main window is back, and closing it ends the program."""
    program = start(app)
    first = second = None
    try:
        wait_until("the main window", lambda: visible_windows(MAIN_TITLE))
        first = TrayHost()
        item = first.wait_for_item()
        tray = TrayIcon()
        expect_equal(item, tray.item_name, "the item the watcher took")

        close_main_by_its_button()
        time.sleep(0.5)
        check(program.poll() is None, "the program ended although a tray shows its icon")

        first.set_host(False)
        expect_equal(first.line(), "host-asked false", "the item asks again when a host goes")
        wait_until("the main window back after the host went", lambda: visible_windows(MAIN_TITLE),
                   timeout=TRAY_GONE_GRACE + 5)

        first.set_host(True)
        close_main_by_its_button()
        first.stop()
        second = TrayHost()
        expect_equal(second.wait_for_item(), tray.item_name, "the item registered with the new watcher")
        time.sleep(TRAY_GONE_GRACE + 1)
        expect_equal(visible_windows(MAIN_TITLE), [], "main windows after a panel's quick restart")
        check(program.poll() is None, "the program ended during a panel's restart")

        second.stop()
        wait_until("the main window back after the last panel went", lambda: visible_windows(MAIN_TITLE),
                   timeout=TRAY_GONE_GRACE + 5)
        close_main_by_its_button()
        expect_clean_exit(program)
    finally:
        if program.poll() is None:
            program.kill()
        for host in (first, second):
            if host:
                host.stop()


def closing_main_ends_the_program_where_no_tray_shows_the_icon(app):
    """A stock GNOME Shell has no tray at all; a watcher without a host draws nothing either. Closing the main
    window ends the program there, as "Avslutt" does, instead of leaving it running unseen."""
    for what, host in (("no watcher and no X tray", None), ("a watcher without a host", False)):
        watcher = TrayHost(host=host) if host is not None else None
        program = start(app)
        try:
            if watcher:
                watcher.wait_for_item()
            close_main_by_its_button()
            try:
                expect_clean_exit(program)
            except Exception as failure:
                raise type(failure)(f"{what}: {failure}") from None
        finally:
            if program.poll() is None:
                program.kill()
            if watcher:
                watcher.stop()


if __name__ == "__main__":
    main([
        a_double_activation_shows_the_hidden_main_window,
        the_item_is_what_a_host_reads,
        an_x_tray_shows_the_stand_in_icon,
        follows_trays_that_come_and_go,
        closing_main_ends_the_program_where_no_tray_shows_the_icon,
    ])
