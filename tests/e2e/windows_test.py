"""The program's windows, pages and tray, driven as a user and a page would drive them.

    xvfb-run -a dbus-run-session -- python3 windows_test.py BUILD/zorv-files BUILD/tests/drag-source
    (ZORV_E2E_SNI_WATCHER names BUILD/tests/sni-watcher, the panel that shows the tray icon)"""
import os
import re
import shutil
import subprocess
import sys
import time

from harness import (Failure, TrayHost, TrayIcon, WebDriver, alive, artifact, check, drag, expect_equal, main,
                     pixel, screenshot, stopped, tray_icon_folders, visible_windows, wait_painted, wait_until,
                     window_position, xdotool)

MAIN_TITLE = "Zorv Files"
SETTINGS_TITLE = "Zorv Files – Innstillinger"


def driven(test):
    """Runs `test(driver)` on a freshly started program, ending the session afterwards."""
    def run(app):
        driver = WebDriver(app)
        try:
            test(driver)
        finally:
            driver.close()
    run.__name__ = test.__name__
    return run


def press_on_screen(driver, title, css):
    """Clicks the element with the real pointer, where it is on screen (WebDriver's own click waits for a
    window that the click hides)."""
    (window, _, _), = wait_until(f"the window {title}", lambda: visible_windows(title))
    left, top = window_position(window)
    box = driver.run(f"const r = document.querySelector({css!r}).getBoundingClientRect();"
                     "return [r.left + r.width / 2, r.top + r.height / 2];")
    xdotool("mousemove", int(left + box[0]), int(top + box[1]))
    xdotool("click", 1)


def answer(result):
    check("value" in result, f"the call was rejected: {result}")
    return result["value"]


def refusal(result):
    check("rejected" in result, f"the call was answered: {result}")
    return result["rejected"]


@driven
def starts_with_main_shown_and_settings_hidden(driver):
    shown = wait_until("the main window on screen", lambda: visible_windows(MAIN_TITLE))
    expect_equal([(w, h) for _, w, h in shown], [(1000, 700)], "visible main windows")
    expect_equal(visible_windows(SETTINGS_TITLE), [], "visible settings windows")

    for label, visible in (("main", True), ("settings", False)):
        expect_equal(answer(driver.invoke("plugin:window|is_visible", {"label": label})), visible, f"{label} visible")
        expect_equal(answer(driver.invoke("plugin:window|is_decorated", {"label": label})), False, f"{label} frame")
    expect_equal(answer(driver.invoke("plugin:window|outer_size", {"label": "main"})),
                 {"width": 1000, "height": 700}, "main size")
    expect_equal(answer(driver.invoke("plugin:window|get_all_windows")), ["main", "settings"], "windows")

    # The page comes from the embedded assets, through the shell's own origin and nothing else.
    driver.window_with_label("main")
    page = driver.run("""return {
        href: location.href, title: document.title, lang: document.documentElement.lang,
        bar: document.querySelector('.titlebar .tb-title span')?.textContent,
        modules: [...document.querySelectorAll('link[rel=modulepreload]')].map((link) => link.href),
    };""")
    expect_equal(page["href"], "zorv://localhost/", "main page address")
    expect_equal((page["title"], page["lang"], page["bar"]), ("Zorv Files", "no", "Zorv Files"), "main page")
    # The title bar is drawn by the page's modules: they were served and ran.
    check(page["modules"] and all(href.startswith("zorv://localhost/_app/immutable/") for href in page["modules"]),
          f"page modules: {page['modules']}")

    driver.window_with_label("settings")
    expect_equal(driver.run("return [location.href, document.querySelector('.tb-title span').textContent]"),
                 ["zorv://localhost/settings", SETTINGS_TITLE], "settings page")

    # What a person sees: the drawn title bar over the page's background, once WebKit has painted it.
    wait_painted(500, 15, "#0d0f16")
    shot = artifact("main-window.png")
    screenshot(shot)
    # The login card's backdrop fades into the page colour at the window's far corner.
    expect_equal(pixel(shot, 995, 695), "#0f1117", "page colour")
    expect_equal(pixel(shot, 1100, 400), "#000000", "screen beside the window")


@driven
def answers_commands_and_checks_permissions_in_both_windows(driver):
    for label in ("main", "settings"):
        driver.window_with_label(label)
        expect_equal(answer(driver.invoke("ping")), "pong fra karvelid 🌙", f"ping from {label}")
        expect_equal(answer(driver.invoke("get_activity")), [], f"get_activity from {label}")
        expect_equal(refusal(driver.invoke("Ping")), "command Ping not found", f"unknown command from {label}")
        expect_equal(refusal(driver.invoke("save_settings", {"excludes": []})),
                     "invalid args `sourceDir` for command `save_settings`: missing required key sourceDir",
                     f"missing argument from {label}")
        for key in ("plugin:window|set_title", "plugin:shell|execute", "plugin:shell|spawn"):
            expect_equal(refusal(driver.invoke(key, {"title": "x", "program": "sh", "args": []})),
                         f"Command {key} not allowed by ACL", f"{key} from {label}")
        expect_equal(refusal(driver.invoke("plugin:menu|new")), "command plugin:menu|new not found",
                     f"a granted plugin that is not built, from {label}")
    expect_equal(visible_windows(MAIN_TITLE)[0][1:], (1000, 700), "main window left as it was")


@driven
def pages_stay_on_the_programs_own_origin(driver):
    driver.window_with_label("main")
    # Any other address of the local origin gets the start page, whose router shows the error page.
    driver.call("POST", "/url", {"url": "zorv://localhost/ukjent/side"})
    error = wait_until("the error page", lambda: driver.run(
        "const h = document.querySelector('h1'); return h && [h.textContent, location.href];"))
    expect_equal(error, ["404", "zorv://localhost/ukjent/side"], "error page")
    driver.call("POST", "/url", {"url": "zorv://localhost/"})
    wait_until("the main page", lambda: driver.run("return !!document.querySelector('.titlebar')"))

    # Nothing takes the window elsewhere: not the page itself, a dropped file or a new window.
    for address in ("https://example.org/", "file:///etc/hostname", "about:blank", "zorv://elsewhere/"):
        driver.run("location.assign(arguments[0]);", address)
        time.sleep(0.3)
        expect_equal(driver.run("return location.href"), "zorv://localhost/", f"address after going to {address}")
    expect_equal(driver.run("return window.open('https://example.org/')"), None, "window.open")
    expect_equal(refusal(driver.invoke("plugin:opener|open_url", {"url": "file:///etc/passwd"})),
                 "Not allowed to open url file:///etc/passwd", "opener outside its patterns")
    expect_equal(answer(driver.invoke("plugin:window|get_all_windows")), ["main", "settings"], "windows")


@driven
def carries_events_between_the_pages(driver):
    subscribe = """
        window.seen = [];
        const id = window.__ZORV__.register((event) => window.seen.push(event));
        await window.__ZORV__.invoke('plugin:event|listen', { event: args[0], handler: id });"""
    driver.window_with_label("settings")
    driver.run_async(subscribe, "mount-changed")
    driver.window_with_label("main")
    driver.run_async(subscribe, "mount-changed")
    answer(driver.invoke("plugin:event|emit", {"event": "mount-changed", "payload": {"drive": "L:"}}))
    answer(driver.invoke("plugin:event|emit_to", {"target": "settings", "event": "mount-changed"}))
    expect_equal(driver.run("return window.seen"), [{"event": "mount-changed", "payload": {"drive": "L:"}}],
                 "main page's events")
    driver.window_with_label("settings")
    expect_equal(driver.run("return window.seen"), [{"event": "mount-changed", "payload": {"drive": "L:"}},
                                                     {"event": "mount-changed", "payload": None}],
                 "settings page's events")


def closing_hides_and_the_tray_shows_main_again(app):
    """With a panel that shows the icon, closing a window hides it and the tray brings the main window back."""
    with TrayHost() as host:
        driver = WebDriver(app)
        try:
            host.wait_for_item()
            closing_hides_while_a_tray_shows_the_icon(driver)
        finally:
            driver.close()


def closing_hides_while_a_tray_shows_the_icon(driver):
    tray = TrayIcon()
    expect_equal(tray.labels(), ["Avslutt", "Åpne Zorv Files"], "tray menu")

    driver.window_with_label("main")
    press_on_screen(driver, MAIN_TITLE, ".tb-close")
    wait_until("the main window to go", lambda: not visible_windows(MAIN_TITLE))
    check(alive(driver.program), "the program ended when its window closed")

    # The hidden window keeps its page; the other window goes on.
    driver.window_with_label("settings")
    expect_equal(answer(driver.invoke("plugin:window|is_visible", {"label": "main"})), False, "main visible")
    answer(driver.invoke("plugin:window|show", {"label": "settings"}))
    answer(driver.invoke("plugin:window|set_focus", {"label": "settings"}))
    shown = wait_until("the settings window", lambda: visible_windows(SETTINGS_TITLE))
    expect_equal(shown[0][1:], (580, 600), "settings size")
    press_on_screen(driver, SETTINGS_TITLE, ".tb-close")
    wait_until("the settings window to go", lambda: not visible_windows(SETTINGS_TITLE))

    tray.click("Åpne Zorv Files")
    expect_equal(wait_until("the main window back", lambda: visible_windows(MAIN_TITLE))[0][1:], (1000, 700),
                 "main size after showing it again")
    driver.window_with_label("main")
    expect_equal(driver.run("return location.href"), "zorv://localhost/", "main page kept")
    tray.click("Åpne Zorv Files")  # already shown: nothing changes
    time.sleep(0.2)
    expect_equal(len(visible_windows(MAIN_TITLE)), 1, "main windows")

    tray.click("Avslutt", ends_program=True)
    wait_until("the program to end", lambda: not alive(driver.program), timeout=10)


@driven
def message_box_answers_ok_or_cancel(driver):
    driver.window_with_label("main")
    ask = """window.answer = undefined;
        window.__ZORV__.invoke('plugin:dialog|message', { message: 'Slette fil.txt?', title: 'Bekreft sletting',
                                                         kind: 'warning', buttons: 'OkCancel' })
            .then((value) => { window.answer = value; }, (error) => { window.answer = 'rejected: ' + error; });"""
    for key, expected in (("Return", "Ok"), ("Escape", "Cancel")):
        driver.run(ask)
        box = wait_until("the message box", lambda: visible_windows("Bekreft sletting"))
        # No window manager here: give the box the keyboard directly, then type as a user would.
        xdotool("windowfocus", "--sync", box[0][0])
        xdotool("key", key)
        expect_equal(wait_until("the answer", lambda: driver.run("return window.answer")), expected, key)
        wait_until("the message box to go", lambda: not visible_windows("Bekreft sletting"))
    expect_equal(refusal(driver.invoke("plugin:dialog|message", {"message": "x", "kind": "loud"})),
                 "invalid args `kind` for command `plugin:dialog|message`: unknown message kind: loud", "bad kind")


@driven
def file_choosers_answer_the_chosen_paths(driver):
    home = os.environ["HOME"]
    folder = os.path.join(home, "Mappe")
    os.makedirs(folder)
    for name in ("a.txt", "b.png"):
        with open(os.path.join(folder, name), "w") as out:
            out.write("x")
    driver.window_with_label("settings")

    def choose(command, options, key="Return"):
        """Opens a chooser at its default path and answers it with one key, as a user would, once it shows where
        it starts (which it may find only after it is shown): the default file selected, or the entries of the
        folder it starts in (b.png among them)."""
        driver.run("""window.answer = undefined;
            window.__ZORV__.invoke(arguments[0], { options: arguments[1] })
                .then((value) => { window.answer = { value }; }, (error) => { window.answer = { error }; });""",
                   command, dict(options, title="Velg"))
        (box, _, _), = wait_until("the chooser", lambda: visible_windows("Velg"))
        if options.get("directory") or command.endswith("|save"):
            wait_until("the chooser to list the default folder", lambda: PICTURE_ICON in chooser_colours(box))
        else:
            wait_until("the chooser to select the default file", lambda: SELECTED_ROW in chooser_colours(box))
        xdotool("windowfocus", "--sync", box)
        xdotool("key", key)
        result = wait_until("the chooser's answer", lambda: driver.run("return window.answer"))
        wait_until("the chooser to close", lambda: not visible_windows("Velg"))
        return result

    picked = os.path.join(folder, "a.txt")
    expect_equal(choose("plugin:dialog|open", {"defaultPath": picked}), {"value": picked}, "one file")
    png = os.path.join(folder, "b.png")
    expect_equal(choose("plugin:dialog|open", {"multiple": True, "defaultPath": png,
                                               "filters": [{"name": "Bilder", "extensions": ["PNG", "jpg"]}]}),
                 {"value": [png]}, "several files, filtered")
    expect_equal(choose("plugin:dialog|open", {"directory": True, "defaultPath": folder}), {"value": folder},
                 "a folder")
    expect_equal(choose("plugin:dialog|open", {"multiple": True, "defaultPath": picked}, key="Escape"),
                 {"value": None}, "cancelled")
    saved = os.path.join(folder, "ny.txt")
    expect_equal(choose("plugin:dialog|save", {"defaultPath": saved}), {"value": saved}, "save")
    expect_equal(refusal(driver.invoke("plugin:dialog|open", {"options": {"filters": "png"}})),
                 "invalid args `filters` for command `plugin:dialog|open`: expected a list of {name, extensions}",
                 "bad filters")


# Colours a file chooser shows (GTK's Adwaita theme): a selected row's background, and one of the icon that
# stands for a picture file.
SELECTED_ROW = "#3584e4"
PICTURE_ICON = "#e86b27"


def chooser_colours(chooser):
    """The colours a file chooser shows right of its places and above its buttons: its path bar (and name field)
    and its list."""
    (_, width, height), = [window for window in visible_windows("Velg") if window[0] == chooser]
    left, top = window_position(chooser)
    shot = artifact("file-chooser.png")
    subprocess.run(["import", "-window", "root", "-crop", f"{width - 165}x{height - 60}+{left + 165}+{top}",
                    "+repage", shot], check=True, timeout=20)
    listed = subprocess.run(["convert", shot, "-unique-colors", "txt:-"], capture_output=True, text=True,
                            check=True, timeout=20).stdout
    return {colour.lower() for colour in re.findall(r"#[0-9A-Fa-f]{6}\b", listed)}


def automation_needs_the_test_switch(app):
    """Without --automation the program lets no WebDriver session drive it: the session never starts."""
    try:
        WebDriver(app, args=(), session_timeout=5).close()
    except (Failure, OSError):
        return
    raise Failure("a WebDriver session drove the program without the test switch")


def drops_reach_the_page(source_program):
    @driven
    def dropped_files_reach_the_page_and_nothing_opens_them(driver):
        folder = os.environ["HOME"]
        files = [os.path.join(folder, name) for name in ("bilde æ ø.png", "notat.txt")]
        for path in files:
            with open(path, "w") as out:
                out.write("x")
        main_window = visible_windows(MAIN_TITLE)[0][0]
        xdotool("windowmove", "--sync", main_window, 250, 0)
        driver.window_with_label("main")
        driver.run_async("""
            window.drops = [];
            for (const kind of ['enter', 'over', 'drop', 'leave']) {
                const id = window.__ZORV__.register((event) => window.drops.push(event));
                await window.__ZORV__.invoke('plugin:event|listen', { event: 'zorv://drag-' + kind, handler: id });
            }""")
        source = subprocess.Popen([source_program, *files])
        try:
            wait_until("the drag source", lambda: visible_windows("drag-source"))

            def kinds():
                return [event["event"].removeprefix("zorv://drag-")
                        for event in driver.run("return window.drops") if not event["event"].endswith("over")]

            def over_the_page():
                return any(event["event"] == "zorv://drag-over" for event in driver.run("return window.drops"))

            # Released once the page has had the drag over it, so the window's answer has reached the source.
            drag([(100, 100)] + [(x, 200) for x in range(120, 700, 40)], until=over_the_page,
                 what="the drag over the page")
            wait_until("the drop", lambda: "drop" in kinds())
            drops = driver.run("return window.drops")
            expect_equal(kinds(), ["enter", "drop"], "events of a drop")
            check(any(event["event"] == "zorv://drag-over" and event["payload"]["position"]["x"] > 0
                      for event in drops), "no drag-over with a position")
            expect_equal(drops[-1]["payload"]["paths"], files, "dropped paths")
            expect_equal(driver.run("return location.href"), "zorv://localhost/", "page after the drop")

            driver.run("window.drops = []")
            drag([(100, 100)] + [(x, 200) for x in range(120, 600, 40)] + [(x, 200) for x in range(600, 90, -40)])
            wait_until("the leave", lambda: "leave" in kinds())
            expect_equal(kinds(), ["enter", "leave"], "events of a drag that leaves again")
        finally:
            stopped(source, "the drag source")
    return dropped_files_reach_the_page_and_nothing_opens_them


@driven
def frameless_windows_resize_from_their_edges_and_move_by_their_title_bar(driver):
    (window, _, _), = wait_until("the main window", lambda: visible_windows(MAIN_TITLE))
    drag([(998, 698), (1010, 710), (1060, 760), (1100, 800)])
    expect_equal(wait_until("the larger window", lambda: [(w, h) for _, w, h in visible_windows(MAIN_TITLE)
                                                          if w > 1000]), [(1102, 802)], "size after growing")
    # The next press must land on the edge as the window itself knows it.
    driver.window_with_label("main")
    wait_until("the page at its new size",
               lambda: answer(driver.invoke("plugin:window|inner_size")) == {"width": 1102, "height": 802})
    drag([(1100, 800), (900, 700), (400, 300), (100, 100)])
    expect_equal(wait_until("the smaller window", lambda: [(w, h) for _, w, h in visible_windows(MAIN_TITLE)
                                                           if w < 1102]), [(720, 520)], "size at its minimum")
    wait_until("the page at its minimum size",
               lambda: answer(driver.invoke("plugin:window|inner_size")) == {"width": 720, "height": 520})

    # The page asks for the move once it has seen the pointer move with the button held; the button is let go
    # once the move has begun, and the window ends where the pointer let go.
    drag([(300, 17), (305, 20), (360, 60), (500, 117)], pause=0.1, until=lambda: window_position(window) != (0, 0),
         what="the window to begin to move")
    seen = []
    try:
        wait_until("the window at (200, 100)", lambda: seen.append(window_position(window)) or seen[-1] == (200, 100))
    except Failure as failure:
        raise Failure(f"position after dragging the title bar: {failure}; it is at {seen[-1]}") from None

    # A page cannot move the window unless the user is pressing on it.
    expect_equal(refusal(driver.invoke("plugin:window|start_dragging")), "the window is not being pressed",
                 "start_dragging without a pressed button")


def restart_starts_the_updated_program_in_the_same_process(app):
    """An update unpacks the new program beside the installed one, swaps the folders and restarts: the process
    starts the program that is installed now, and the old image leaves no tray icon folder behind."""
    root = os.path.join(os.environ["HOME"], "program")
    installed = os.path.join(root, "zorv-files")
    os.makedirs(installed)
    shutil.copy2(app, installed)
    driver = WebDriver(os.path.join(installed, "zorv-files"))
    try:
        tray = TrayIcon()
        expect_equal(len(tray_icon_folders()), 1, "tray icon folders of the running program")

        # The new version: it notes that it started and then runs the program as built.
        unpacked = os.path.join(root, "zorv-files.new")
        os.makedirs(unpacked)
        started = os.path.join(root, "new-version-started")
        new_program = os.path.join(unpacked, "zorv-files")
        with open(new_program, "w") as script:
            script.write(f'#!/bin/sh\n: > "{started}"\nexec "{app}" "$@"\n')
        os.chmod(new_program, 0o755)
        os.rename(installed, os.path.join(root, "zorv-files.old"))
        os.rename(unpacked, installed)

        driver.window_with_label("main")
        # The session ends with the process image it drove; what it answers is of no interest.
        try:
            driver.run("window.__ZORV__.invoke('plugin:process|restart'); return null;")
        except (Failure, OSError):
            pass
        again = TrayIcon(timeout=20, other_than=tray.bus_name)
        check(alive(driver.program), "the process ended instead of starting anew")
        check(os.path.exists(started), "the restart started the replaced program")
        wait_until("the main window after the restart", lambda: visible_windows(MAIN_TITLE))
        expect_equal(len(tray_icon_folders()), 1, "tray icon folders after the restart")
        again.click("Avslutt", ends_program=True)
        wait_until("the program to end", lambda: not alive(driver.program), timeout=10)
        expect_equal(tray_icon_folders(), [], "tray icon folders after Avslutt")
    finally:
        driver.close()


if __name__ == "__main__":
    main([
        starts_with_main_shown_and_settings_hidden,
        answers_commands_and_checks_permissions_in_both_windows,
        pages_stay_on_the_programs_own_origin,
        carries_events_between_the_pages,
        closing_hides_and_the_tray_shows_main_again,
        message_box_answers_ok_or_cancel,
        file_choosers_answer_the_chosen_paths,
        drops_reach_the_page(os.path.abspath(sys.argv[2])),
        frameless_windows_resize_from_their_edges_and_move_by_their_title_bar,
        restart_starts_the_updated_program_in_the_same_process,
        automation_needs_the_test_switch,
    ])
