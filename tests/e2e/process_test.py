"""How the program process starts and ends, seen from its parent: the exit status of the tray's quit and of
each kind of failed start-up.

    xvfb-run -a dbus-run-session -- python3 process_test.py BUILD/zorv-files
    (ZORV_E2E_SNI_WATCHER names BUILD/tests/sni-watcher, the panel that shows the tray icon)"""
import os
import signal
import time

from harness import (TITLE_BAR, TrayHost, TrayIcon, artifact, check, children_of, close_main_by_its_button,
                     ended, expect_clean_exit, expect_equal, main, pixel, screenshot, start, tray_icon_folders,
                     visible_windows, wait_painted, wait_until, window_position, xdotool)

PAGE_COLOUR = "#0f1117"


def page_process(program):
    """The program's page process (both windows share one), if it has one."""
    for child in children_of(program.pid):
        try:
            with open(f"/proc/{child}/comm") as comm:
                if comm.read().startswith("WebKitWebProces"):
                    return child
        except OSError:
            continue
    return None


def closing_hides_and_the_tray_quit_ends_with_status_0(app):
    """With a panel that shows the icon, closing the main window only hides it."""
    with TrayHost() as host:
        closing_hides_while_a_tray_shows_the_icon(app, host)


def closing_hides_while_a_tray_shows_the_icon(app, host):
    program = start(app)
    try:
        shown = wait_until("the main window", lambda: visible_windows("Zorv Files"))
        expect_equal([(w, h) for _, w, h in shown], [(1000, 700)], "main window")
        host.wait_for_item()
        tray = TrayIcon()

        close_main_by_its_button()
        time.sleep(0.3)
        check(program.poll() is None, "the program ended when its window closed")

        tray.click("Åpne Zorv Files")
        wait_until("the main window again", lambda: visible_windows("Zorv Files"))
        tray.click("Avslutt", ends_program=True)
        expect_clean_exit(program)
    finally:
        if program.poll() is None:
            program.kill()


def a_start_without_a_display_ends_with_status_101(app):
    env = {name: value for name, value in os.environ.items() if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
    status, errors = ended(start(app, env))
    expect_equal(status, 101, "exit status")
    check("zorv-files: cannot open the display" in errors, f"notice: {errors!r}")


def a_page_process_that_cannot_start_ends_start_up_with_status_101(app):
    program = start(app)
    try:
        # Ended as soon as it appears, long before a page can load in it.
        os.kill(wait_until("the page process", lambda: page_process(program), timeout=10, interval=0.001),
                signal.SIGKILL)
        status, errors = ended(program)
        expect_equal(status, 101, "exit status")
        check("zorv-files: the " in errors, f"notice: {errors!r}")
        expect_equal(tray_icon_folders(), [], "tray icon folders left behind")
    finally:
        if program.poll() is None:
            program.kill()


def the_window_shows_the_page_colour_before_the_page_paints(app):
    """What a person sees of a slow start: the page process is held as soon as it appears, so the window shows
    what it draws before any page has painted. That is the pages' own dark background, not a white frame."""
    program = start(app)
    held = None
    shot = artifact("start-before-the-page.png")
    try:
        held = wait_until("the page process", lambda: page_process(program), timeout=10, interval=0.001)
        os.kill(held, signal.SIGSTOP)
        (window, width, height), = wait_until("the main window", lambda: visible_windows("Zorv Files"))
        left, top = window_position(window)
        # Whatever the window draws without its page, it has drawn once its middle is no longer the screen's
        # black; with the page process held, nothing changes after that.
        wait_until("the window to draw", lambda: (screenshot(shot), pixel(shot, left + width // 2,
                                                                         top + height // 2))[1] != "#000000",
                   interval=0.1)
        screenshot(shot)
        for x, y in ((width // 2, height // 2), (10, 10), (width - 10, height - 10)):
            expect_equal(pixel(shot, left + x, top + y), PAGE_COLOUR, f"the window at ({x}, {y}) before the page")

        os.kill(held, signal.SIGCONT)
        held = None
        wait_painted(left + 500, top + 15, TITLE_BAR)
        TrayIcon().click("Avslutt", ends_program=True)
        expect_clean_exit(program)
    finally:
        if held is not None:
            os.kill(held, signal.SIGCONT)
        if program.poll() is None:
            program.kill()


def a_page_process_that_crashes_later_is_replaced_and_the_pages_load_again(app):
    with TrayHost() as host:
        a_crashed_page_process_is_replaced(app, host)


def a_crashed_page_process_is_replaced(app, host):
    program = start(app)
    try:
        host.wait_for_item()
        shown = wait_until("the main window", lambda: visible_windows("Zorv Files"))
        left, top = window_position(shown[0][0])
        wait_painted(left + 500, top + 15, TITLE_BAR)
        crashed = page_process(program)
        os.kill(crashed, signal.SIGKILL)

        wait_until("a new page process", lambda: page_process(program) not in (None, crashed))
        # The page answers a person again: its title bar's close button hides the window.
        def close_by_its_button():
            xdotool("mousemove", left + 1000 - 23, top + 17)
            xdotool("click", 1)
            time.sleep(0.3)
            return not visible_windows("Zorv Files")

        wait_until("the close button to hide the main window", close_by_its_button, interval=0.2)
        check(program.poll() is None, "the program ended")
        TrayIcon().click("Avslutt", ends_program=True)
        expect_clean_exit(program)
    finally:
        if program.poll() is None:
            program.kill()


if __name__ == "__main__":
    main([
        closing_hides_and_the_tray_quit_ends_with_status_0,
        a_start_without_a_display_ends_with_status_101,
        a_page_process_that_cannot_start_ends_start_up_with_status_101,
        the_window_shows_the_page_colour_before_the_page_paints,
        a_page_process_that_crashes_later_is_replaced_and_the_pages_load_again,
    ])
