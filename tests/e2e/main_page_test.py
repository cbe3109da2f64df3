"""The main page as a person uses it: sign in, browse, upload by dropping files, make, rename and delete
folders and files, download through the save dialog and drag a file out to another program. The program
runs as built, against tools/devserver with a real SFTP storage (rclone serve sftp), the real keyring and
rclone.

    xvfb-run -a scripts/with-keyring python3 main_page_test.py BUILD/zorv-files BUILD/tests/drag-source \\
        BUILD/tests/drop-target SOURCE_DIR AUTH_PORT API_PORT UPDATE_PORT

The program talks to the server addresses it was built with, so the devserver runs on the build's ports."""
import base64
import contextlib
import json
import os
import subprocess
import sys
import time
import urllib.request

from harness import (MAIN_TITLE, Failure, Lines, MainWindowPage, WebDriver, alive, artifact, check, devserver, drag,
                     expect_equal, hold_until, main, stopped, visible_windows, wait_until, window_position, xdotool)

SOURCE, TARGET, SOURCE_DIR, AUTH_PORT, API_PORT = sys.argv[2:7]
# The update host's port when the program's update endpoint is on loopback, else "-".
UPDATE_PORT = sys.argv[7]


def storage_server(storage):
    return devserver(SOURCE_DIR, "--auth-port", AUTH_PORT, "--api-port", API_PORT, "--storage", storage)


def make_storage(root):
    storage = os.path.join(root, "storage")
    os.makedirs(os.path.join(storage, "Dokumenter", "Reiser"))
    write(os.path.join(storage, "Velkommen.txt"), "Velkommen til Zorv Files!\n")
    write(os.path.join(storage, "Dokumenter", "Handleliste.txt"), "brød\nmelk\n")
    return storage


def write(path, text):
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def read(path):
    with open(path, encoding="utf-8") as source:
        return source.read()


@contextlib.contextmanager
def at_login_card(app):
    """The program started against the devserver with a fresh storage, at its login card: (page, storage)."""
    storage = make_storage(os.environ["HOME"])
    with storage_server(storage):
        driver = WebDriver(app)
        try:
            page = MainWindowPage(driver)
            page.login_card()
            yield page, storage
        finally:
            driver.close()


def signed_in(test):
    """Runs `test(page, storage)` on a freshly started program signed in as the devserver's demo account."""
    def run(app):
        with at_login_card(app) as (page, storage):
            page.sign_in("demo")
            page.wait_texts(".filelist .frow", ["Dokumenter", "Velkommen.txt 26 B"])
            test(page, storage)
    run.__name__ = test.__name__
    return run


def signs_in_with_a_wrong_then_the_right_password(app):
    with at_login_card(app) as (page, _):
        page.shot(artifact("login.png"))
        page.sign_in("feil")
        page.wait_texts(".login-err", ["Feil e-post/brukernavn eller passord."])
        expect_equal(page.driver.run("return [...document.querySelectorAll('.login-input')].map((i) => i.value)"),
                     ["demo", "feil"], "inputs after a failed login")
        page.shot(artifact("login-error.png"))

        page.sign_in("demo")
        page.wait_texts(".filelist .frow", ["Dokumenter", "Velkommen.txt 26 B"])
        expect_equal(page.driver.run("return document.querySelector('.login-input')"), None,
                     "login card after login")
        expect_equal(page.texts(".usermeta"), ["demo Medlem"], "user box")
        page.wait_texts(".ustorage", ["37 B av 5 GB"])
        expect_equal(page.texts(".tabs .active"), ["Min Disk"], "active tab")
        page.shot(artifact("files-root.png"))


@signed_in
def browses_folders_by_rows_up_and_crumbs(page, storage):
    page.click(".frow .name.dir", "Dokumenter")
    page.wait_texts(".crumbs .crumb", ["Min sky", "Dokumenter"])
    expect_equal(page.rows(), ["..", "Reiser", "Handleliste.txt 11 B"], "rows of Dokumenter")
    page.click(".frow .name.dir", "Reiser")
    page.wait_texts(".crumbs .crumb", ["Min sky", "Dokumenter", "Reiser"])
    expect_equal(page.texts(".filelist p"), ["Tom mappe. Dra filer hit, eller bruk «Last opp …»."], "empty folder")
    page.click(".frow.up")
    page.wait_texts(".crumbs .crumb", ["Min sky", "Dokumenter"])
    page.click(".crumb", "Min sky")
    page.wait_texts(".crumbs .crumb", ["Min sky"])
    expect_equal(page.rows(), ["Dokumenter", "Velkommen.txt 26 B"], "rows of the root")


@signed_in
def uploads_a_dropped_file_and_makes_renames_and_deletes(page, storage):
    home = os.environ["HOME"]
    dropped = os.path.join(home, "notat æ.txt")
    write(dropped, "et notat\n")
    main_window = visible_windows(MAIN_TITLE)[0][0]
    xdotool("windowmove", "--sync", main_window, 250, 0)
    source = subprocess.Popen([SOURCE, dropped])
    try:
        wait_until("the drag source", lambda: visible_windows("drag-source"))
        # Let go once the page shows the drag over it: the window has answered the source by then.
        drag([(100, 100)] + [(x, 300) for x in range(120, 700, 40)],
             until=lambda: page.driver.run("return !!document.querySelector('.card.drop')"),
             what="the page to show the drag over it")
        page.wait_texts("p.ok", ["Lastet opp 1 element"])
    finally:
        stopped(source, "the drag source")
    page.settled()
    check("notat æ.txt 9 B" in page.rows(), f"rows after the drop: {page.rows()}")
    expect_equal(read(os.path.join(storage, "notat æ.txt")), "et notat\n", "uploaded file")

    # A new folder, named in the dialog.
    page.click(".crumbrow .ghost")
    page.type_into(".modal input", "  Arkiv  ")
    page.click(".modal-actions button", "Opprett")
    page.wait_texts("p.ok", ["Mappe opprettet: Arkiv"])
    page.settled()
    check(os.path.isdir(os.path.join(storage, "Arkiv")), "the new folder is in the storage")

    # Rename through the context menu: the name is selected, so typing replaces it.
    page.right_click_row("notat æ.txt")
    expect_equal(page.texts(".ctx-menu button"), ["Last ned", "Gi nytt navn", "Slett"], "the context menu")
    page.shot(artifact("files-context-menu.png"))
    page.click(".ctx-menu button", "Gi nytt navn")
    wait_until("the rename dialog", lambda: page.driver.run(
        "const i = document.querySelector('.modal input');"
        "return i && document.activeElement === i && i.selectionEnd - i.selectionStart === i.value.length;"))
    expect_equal(page.driver.run("return document.querySelector('.modal input').value"), "notat æ.txt",
                 "the name the rename dialog starts from")
    page.shot(artifact("files-rename.png"))
    page.record("p.ok")
    xdotool("windowfocus", "--sync", visible_windows(MAIN_TITLE)[0][0])
    xdotool("type", "--delay", "30", "plan.txt")
    xdotool("key", "Return")
    page.wait_recorded("Nytt navn: plan.txt")
    page.settled()
    expect_equal(sorted(os.listdir(storage)), ["Arkiv", "Dokumenter", "Velkommen.txt", "plan.txt"], "storage")

    # Delete, confirmed in the real message box: the one the menu of plan.txt's row asks.
    page.right_click_row("plan.txt")
    page.click(".ctx-menu .ctx-danger")
    box = wait_until("the message box", lambda: visible_windows("Bekreft sletting"))
    page.record("p.ok")
    xdotool("windowfocus", "--sync", box[0][0])
    xdotool("key", "Return")
    page.wait_recorded("Slettet plan.txt")
    page.settled()
    check(not os.path.exists(os.path.join(storage, "plan.txt")), "the deleted file is gone from the storage")
    expect_equal(page.rows(), ["Arkiv", "Dokumenter", "Velkommen.txt 26 B"], "rows after the deletion")


@signed_in
def downloads_through_the_save_dialog(page, storage):
    target = os.path.join(os.environ["HOME"], "Nedlastet", "velkommen-kopi.txt")
    os.makedirs(os.path.dirname(target))
    page.click(".frow .dl")
    chooser = wait_until("the save dialog", lambda: dialog_windows(page.driver.program))
    # The default name is in the name field, and the field has the keyboard, from the moment the dialog shows.
    xdotool("windowfocus", "--sync", chooser[0])
    xdotool("key", "ctrl+a")
    xdotool("type", "--delay", "20", target)
    xdotool("key", "Return")
    page.wait_texts("p.ok", ["Lastet ned Velkommen.txt"])
    expect_equal(read(target), "Velkommen til Zorv Files!\n", "downloaded file")


@signed_in
def the_context_menu_stays_in_the_window_and_the_keyboard_walks_it(page, storage):
    for number in range(30):
        write(os.path.join(storage, f"rapport-{number:02d}.txt"), "tekst\n")
    page.click(".crumb", "Min sky")
    wait_until("the longer folder", lambda: len(page.rows()) == 32)
    page.rows_still()
    (window, _, _), = visible_windows(MAIN_TITLE)
    xdotool("windowsize", "--sync", window, 720, 520)
    wait_until("the page at 720 x 520", lambda: page.driver.run("return [innerWidth, innerHeight]") == [720, 520])
    left, top = window_position(window)

    # A right click on a row at the window's bottom-right corner: the menu moves up and left into the window,
    # and a click on it reaches its item.
    x, y = page.driver.run("""
        const row = [...document.querySelectorAll('.filelist .frow')].find((r) => r.getBoundingClientRect().bottom
            >= innerHeight);
        return [row.getBoundingClientRect().right - 4, innerHeight - 3];""")
    xdotool("mousemove", left + int(x), top + int(y))
    xdotool("click", 3)
    wait_until("the context menu", lambda: page.texts(".ctx-menu button") == ["Last ned", "Gi nytt navn", "Slett"])
    menu = page.driver.run("const r = document.querySelector('.ctx-menu').getBoundingClientRect();"
                           "return [r.left, r.top, r.right, r.bottom];")
    check(menu[0] >= 0 and menu[1] >= 0 and menu[2] <= 720 and menu[3] <= 520 and menu[2] > 700 and menu[3] > 500,
          f"the menu at {menu}, in a window of 720 x 520")
    page.shot(artifact("files-context-menu-corner.png"))
    xdotool("mousemove", *page.screen_point(".ctx-menu button", "Gi nytt navn"))
    xdotool("click", 1)
    wait_until("the rename dialog", lambda: page.texts(".modal h3") == ["Gi nytt navn"])
    xdotool("key", "Escape")
    wait_until("the dialog to close", lambda: page.texts(".modal h3") == [])

    # The keyboard alone: the Menu key on a row's download button, the arrows and Enter in the menu, Tab kept
    # inside the dialog, and the focus back on the button when the dialog closes.
    focused = "return document.activeElement?.closest('.modal') ? 'dialog' : document.activeElement?.className;"
    page.driver.run("document.querySelectorAll('.filelist .frow .dl')[1].focus();")
    xdotool("windowfocus", "--sync", window)
    xdotool("key", "Menu")
    wait_until("the menu on its first item",
               lambda: page.driver.run("return document.activeElement?.textContent.trim()") == "Last ned")
    xdotool("key", "Down")
    expect_equal(page.driver.run("const item = document.activeElement;"
                                 "return [item.textContent.trim(), getComputedStyle(item).backgroundColor];"),
                 ["Gi nytt navn", "rgb(42, 48, 70)"], "the item the arrow key went to, marked as under the pointer")
    page.shot(artifact("files-context-menu-keys.png"))
    xdotool("key", "Return")
    wait_until("the rename dialog", lambda: page.texts(".modal h3") == ["Gi nytt navn"])
    for key in ("Tab", "Tab", "Tab", "Tab", "shift+Tab", "shift+Tab"):
        xdotool("key", key)
        expect_equal(page.driver.run(focused), "dialog", f"the focus after {key}")
    xdotool("key", "Escape")
    wait_until("the focus back on the button", lambda: page.driver.run(
        "return document.activeElement === document.querySelectorAll('.filelist .frow .dl')[1]"))


def dialog_windows(program):
    """The program's mapped windows other than its main window: a dialog, say (the save dialog has no title)."""
    main_window = {window for window, _, _ in visible_windows(MAIN_TITLE)}
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program)], capture_output=True,
                           text=True).stdout.split()
    return [window for window in found if window not in main_window]


@signed_in
def drags_a_file_out_to_another_program(page, storage):
    target = subprocess.Popen([TARGET, "1020", "100"], stdout=subprocess.PIPE, text=True)
    try:
        said = Lines(target, "the drop target")
        wait_until("the drop target", lambda: visible_windows("drop-target"))
        start = page.screen_point(".frow .name", "Velkommen.txt", dx=0.2)
        # Press on the name, move far enough for the page's drag to begin, then on to the other program, and let
        # go once it has answered the drag (which the program begins only once its page asks).
        path = [start] + [(start[0] + d, start[1]) for d in (3, 6, 10, 20)]
        path += [(x, 200) for x in range(start[0] + 60, 1140, 60)] + [(1140, 220)]
        drag(path, pause=0.08, until=lambda: said.poll() == "over", what="the drag over the drop target")
        dropped = said.next()
        expect_equal(said.next(), "end", "one item dropped")
    finally:
        stopped(target, "the drop target")
    cache = os.path.join(os.environ["XDG_DATA_HOME"], "karvelid", "drag-cache")
    check(dropped.startswith(cache + os.sep) and os.path.basename(dropped) == "Velkommen.txt",
          f"dropped path: {dropped}")
    expect_equal(read(dropped), "Velkommen til Zorv Files!\n", "the dropped copy's content")
    expect_equal(page.texts("p.err"), [], "error line after the drag")


def drag_plugin_tells_how_a_drag_ended(app):
    """"plugin:drag|start_drag" on its own: it starts only while the button is held, and its channel says
    whether the items were dropped or the drag was cancelled (a drop back on the program's own window)."""
    item = os.path.join(os.environ["HOME"], "ut.txt")
    write(item, "ut\n")
    icon = os.path.join(os.environ["HOME"], "ikon.png")
    subprocess.run(["convert", "-size", "32x32", "xc:#5b6cff", icon], check=True)
    driver = WebDriver(app)
    target = subprocess.Popen([TARGET, "1020", "100"], stdout=subprocess.PIPE, text=True)
    said = Lines(target, "the drop target")
    try:
        page = MainWindowPage(driver)
        page.login_card()
        wait_until("the drop target", lambda: visible_windows("drop-target"))
        driver.run("window.outcomes = []; window.outcomeChannel = window.__ZORV__.register("
                   "(message) => window.outcomes.push(message));")
        start = """window.answer = undefined;
            window.__ZORV__.invoke('plugin:drag|start_drag', { item: [arguments[0]], image: arguments[1],
                options: {}, onEvent: { __zorvChannel: window.outcomeChannel } })
                .then((value) => { window.answer = { value }; }, (error) => { window.answer = { error }; });"""

        def answered():
            return wait_until("the drag call's answer", lambda: driver.run("return window.answer"))

        driver.run(start, item, icon)
        expect_equal(answered(), {"error": "Museknappen ble sluppet før dra-ut kunne begynne."}, "no button held")
        driver.run(start, "ut.txt", icon)
        expect_equal(answered(), {"error": "Finner ikke det som skulle dras ut: ut.txt"}, "a relative path")

        # Let go over the other program once it has answered the drag; over the program's own window, which
        # refuses it, at once.
        for drop_at, outcome, answered_by in (((1140, 220), "Dropped", lambda: said.poll() == "over"),
                                              ((600, 600), "Cancelled", None)):
            driver.run("window.outcomes.length = 0;")
            xdotool("mousemove", 150, 400)
            xdotool("mousedown", 1)
            try:
                driver.run(start, item, icon)
                expect_equal(answered(), {"value": None}, "the drag's start")
                for x in range(170, drop_at[0], 80 if drop_at[0] > 170 else -80):
                    xdotool("mousemove", x, 300)
                    time.sleep(0.05)
                xdotool("mousemove", *drop_at)
                if answered_by:
                    hold_until(drop_at, answered_by, "the drag over the drop target")
            finally:
                xdotool("mouseup", 1)
            expect_equal(wait_until("the drag's end", lambda: driver.run("return window.outcomes")),
                         [{"result": outcome}], f"outcome of a drop at {drop_at}")
        expect_equal([said.next(), said.next()], [item, "end"], "what the other program received")
        expect_equal(driver.run("return location.href"), "zorv://localhost/", "page after a drop on itself")
    finally:
        stopped(target, "the drop target")
        driver.close()


def update_banner_follows_the_feed(app):
    """The banner offers what the update host's feed offers; a second check that finds nothing takes it away;
    a package the updater refuses leaves it in its error state."""
    if UPDATE_PORT == "-":
        print("update banner: skipped, the update endpoint of this build is not on loopback")
        return
    home = os.environ["HOME"]
    feed = os.path.join(home, "feed")
    os.makedirs(feed)
    package = os.path.join(feed, "zorv-files-0.2.0-linux-x86_64.tar.gz")
    with open(package, "wb") as out:
        out.write(os.urandom(300 * 1024))
    # Signed, but with a key of its own: the updater must refuse it.
    subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(home, "k.pub"), "-s", os.path.join(home, "k.sec")],
                   check=True, capture_output=True)
    subprocess.run(["minisign", "-S", "-s", os.path.join(home, "k.sec"), "-m", package], check=True,
                   capture_output=True)
    with open(package + ".minisig", "rb") as signature:
        signed = base64.b64encode(signature.read()).decode()
    url = f"http://127.0.0.1:{UPDATE_PORT}/updates/files/{os.path.basename(package)}"
    write(os.path.join(feed, "latest.json"), json.dumps({
        "version": "0.2.0", "notes": "Nytt", "pub_date": "2026-12-01T12:00:00Z",
        "platforms": {"linux-x86_64": {"url": url, "signature": signed}}}))

    storage = make_storage(home)
    with devserver(SOURCE_DIR, "--auth-port", AUTH_PORT, "--api-port", API_PORT, "--updates-port", UPDATE_PORT,
                   "--updates", feed, "--storage", storage):
        driver = WebDriver(app)
        try:
            page = MainWindowPage(driver)
            page.wait_texts(".update-banner", ["Ny versjon 0.2.0 er klar. Installer & start på nytt"])
            page.shot(artifact("update-available.png"))

            control = f"http://127.0.0.1:{UPDATE_PORT}/_control/script"
            script = json.dumps({"path": "/updates/files/latest.json", "status": 204, "times": 1}).encode()
            urllib.request.urlopen(urllib.request.Request(control, data=script, method="POST"), timeout=5).read()
            page.click(".upd-btn")
            wait_until("the banner to go", lambda: page.texts(".update-banner") == [])

            # A new page life checks again; the package it then downloads does not verify.
            driver.call("POST", "/url", {"url": "zorv://localhost/"})
            page.wait_texts(".update-banner", ["Ny versjon 0.2.0 er klar. Installer & start på nytt"])
            page.click(".upd-btn")
            seen = []
            try:
                failed = wait_until("the banner's error", lambda: seen.append(page.texts(".update-banner"))
                                    or page.texts(".update-banner.err"), timeout=45)
            except Failure as error:
                raise Failure(f"{error}; the banner read {seen[-1:]}") from None
            check(failed[0].startswith("⚠️ Oppdatering feilet: ") and len(failed[0]) > 25, f"banner: {failed}")
            page.shot(artifact("update-failed.png"))
            check(alive(driver.program), "the program ended after a refused update")
        finally:
            driver.close()


if __name__ == "__main__":
    main([
        signs_in_with_a_wrong_then_the_right_password,
        browses_folders_by_rows_up_and_crumbs,
        uploads_a_dropped_file_and_makes_renames_and_deletes,
        downloads_through_the_save_dialog,
        the_context_menu_stays_in_the_window_and_the_keyboard_walks_it,
        drags_a_file_out_to_another_program,
        drag_plugin_tells_how_a_drag_ended,
        update_banner_follows_the_feed,
    ])
