"""The settings page in the real program, signed in against the devserver on the ports it was built with, with a
real storage, keyring, rclone and FUSE: the main page's settings button shows it; saving the source folder changes
the main page's mirror source line; connecting and disconnecting the drive with the main page's pill following;
logging out back to the main page's login card. And what a right click offers there: a text field's menu, nothing
beside the fields.

    xvfb-run -a scripts/with-keyring python3 settings_test.py BUILD/zorv-files"""
import os
import time

from harness import (SETTINGS_TITLE, MainWindowPage, PageWindow, WebDriver, artifact, built_in_server_ports, check,
                     expect_equal, fuse_available, main, popup_menus, storage_server, visible_windows, wait_until,
                     xdotool)

DEFAULT_EXCLUDES = ["target/**", "build/**", "node_modules/**", "dist/**", ".cache/**", ".git/**", ".svelte-kit/**",
                    "__pycache__/**", ".venv/**", "venv/**", ".next/**", ".DS_Store", "Thumbs.db"]
SAVE = ".actions .btn:not(.ghost)"


def value(page, css):
    return page.driver.run("return document.querySelector(arguments[0]).value;", css)


def settings_flows_end_to_end(app):
    if built_in_server_ports(app) is None or not fuse_available():
        print("skipped: needs a build against the devserver's loopback ports, and FUSE")
        return
    home = os.environ["HOME"]
    storage = os.path.join(home, "storage")
    os.makedirs(storage)
    os.environ["ZORV_MOUNT_BASE"] = os.path.join(home, "drives")
    drive = os.path.join(home, "drives", "L")
    with storage_server(app, storage):
        driver = WebDriver(app)
        try:
            main_page = MainWindowPage(driver)
            main_page.login_card()
            main_page.sign_in("demo")
            wait_until("the signed-in page", lambda: driver.run("return !!document.querySelector('.settings-link')"))
            # The mirror view shows the source folder the settings hold.
            main_page.click(".tabs button", "Sync")
            default_folder = os.path.join(home, "Documents", "prosjekt")
            main_page.wait_texts(".srcline .mono", [default_folder])

            expect_equal(visible_windows(SETTINGS_TITLE), [], "settings windows before the button")
            main_page.click(".settings-link")
            wait_until("the settings window", lambda: visible_windows(SETTINGS_TITLE))
            settings = PageWindow(driver, "settings", SETTINGS_TITLE)

            # What the page loaded at start: the defaults, "Lagre" disabled.
            expect_equal(value(settings, "#source"), default_folder, "source folder at start")
            expect_equal(value(settings, "#excludes").split("\n"), DEFAULT_EXCLUDES, "rules at start")
            expect_equal(driver.run(f"return document.querySelector({SAVE!r}).disabled"), True, "Lagre at start")
            settings.shot(artifact("settings.png"))

            # Save a source folder: stored, and the main page's mirror view shows it.
            folder = os.path.join(home, "kode")
            settings.type_into("#source", folder)
            settings.click(SAVE)
            settings.wait_texts(".actions .ok", ["Lagret ✓"])
            expect_equal(driver.invoke("get_settings")["value"]["source_dir"], folder, "stored source folder")
            settings.wait_texts(".actions .ok", [])
            main_page.use().wait_texts(".srcline .mono", [folder])

            # Connect the drive on real FUSE: the status line, the button, and the main page's pill.
            settings.use().click(".mountrow button")
            wait_until("the connect to end", lambda: settings.texts(".mountmsg") not in ([], ["Kobler til …"]),
                       timeout=60)
            expect_equal(settings.texts(".mountmsg"), ["Tilkoblet som L:."], "status after connecting")
            expect_equal(settings.texts(".mountrow button"), ["Koble fra L:"], "mount button after connecting")
            check(os.path.ismount(drive), "nothing is mounted at the drive's folder")
            settings.shot(artifact("settings-connected.png"))
            main_page.use().wait_texts(".mountpill", ["L: tilkoblet"])

            settings.use().click(".mountrow button")
            settings.wait_texts(".mountmsg", ["Koblet fra."], timeout=90)
            expect_equal(settings.texts(".mountrow button"), ["Koble til nå"], "mount button after disconnecting")
            check(not os.path.ismount(drive), "the drive is still mounted")
            main_page.use().wait_texts(".mountpill", [])

            # Log out: the window hides and the main page shows its login card.
            settings.use().click(".logout")
            wait_until("the settings window to hide", lambda: not visible_windows(SETTINGS_TITLE))
            main_page.use()
            wait_until("the login card", lambda: driver.run("return !!document.querySelector('.login-card')"))
            expect_equal(driver.invoke("load_session")["value"], None, "session after logging out")
        finally:
            driver.close()


def a_right_click_offers_text_entries_only(app):
    """In a text field the web view's menu cuts and pastes; beside the fields it does not open at all (its Back,
    Forward, Stop and Reload would throw away a form not yet saved)."""
    driver = WebDriver(app)
    try:
        driver.window_with_label("main")
        driver.invoke("plugin:window|show", {"label": "settings"})
        settings = PageWindow(driver, "settings", SETTINGS_TITLE)
        typed = os.path.join(os.environ["HOME"], "ikke lagret")
        settings.type_into("#source", typed)

        def right_click(css):
            xdotool("mousemove", *settings.screen_point(css, dx=0.2))
            xdotool("click", 3)

        def choose(position):
            """The entry at `position` (from 1) of the menu that has just opened."""
            wait_until("the menu", popup_menus)
            xdotool("key", *["Down"] * position, "Return")
            wait_until("the menu to close", lambda: not popup_menus())

        for css in ("h1", ".hint", ".actions"):
            right_click(css)
            time.sleep(1)
            expect_equal(popup_menus(), [], f"menus after a right click on {css}")

        driver.run("document.querySelector('#source').select();")
        right_click("#source")
        choose(1)  # Cut
        wait_until("the text cut", lambda: value(settings, "#source") == "")
        right_click("#source")
        choose(3)  # Paste
        wait_until("the text pasted", lambda: value(settings, "#source") == typed)
    finally:
        driver.close()


if __name__ == "__main__":
    main([a_right_click_offers_text_entries_only, settings_flows_end_to_end])
