"""The pictures, mirror and history views in the real program, signed in at the devserver whose storage is a real
`rclone serve sftp` of a scratch folder, with the real keyring and the real rclone; driven through WebKitWebDriver
and, where a person would use the mouse or the keyboard, through the X server.

    xvfb-run -a scripts/with-keyring python3 views_test.py BUILD/zorv-files BUILD/tests/drag-source

The program must be built for a devserver on loopback ports (scripts/test builds so)."""
import glob
import os
import subprocess
import sys
import time

from harness import (artifact, check, drag, expect_equal, main, screenshot, signed_in_program, stopped,
                     storage_server, visible_windows, wait_until, window_position, xdotool, zorv_invoke)

MAIN_TITLE = "Zorv Files"
DRAG_SOURCE = sys.argv[2]


def with_program(prepare):
    """Makes `test(driver, app, storage)` a test of the program signed in to a fresh storage folder, which
    `prepare(storage)` fills first."""
    def wrap(test):
        def run(app):
            storage = os.path.join(os.environ["HOME"], "storage")
            os.makedirs(storage)
            prepare(storage)
            with storage_server(app, storage):
                driver = signed_in_program(app)
                try:
                    test(driver, app, storage)
                finally:
                    driver.close()
        run.__name__ = test.__name__
        return run
    return wrap


def texts(driver, css):
    return driver.run("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());", css)


def text(driver, css):
    return driver.run("const e = document.querySelector(arguments[0]); return e && e.textContent.trim();", css)


def tab(driver, label):
    driver.run("""[...document.querySelectorAll('.tabs button')].find((b) => b.textContent.trim() === arguments[0])
                  .click();""", label)


def frames(driver, count=2):
    """Waits until the page has drawn `count` frames from now."""
    driver.run_async("for (let i = 0; i < args[0]; i++) await new Promise((r) => requestAnimationFrame(r));", count)


def look(driver, name):
    """A screenshot of the whole screen once the page has drawn its latest state, left for a person to look at."""
    frames(driver)
    path = artifact(name)
    screenshot(path)
    return path


def wheel(driver, button, notches):
    """Turns the mouse wheel by `notches` over the log (button 4 up, 5 down) and waits until the log has had them
    all and has come to rest (the same place two frames apart); where it rests."""
    driver.run("""const log = document.querySelector('pre.log');
        window.__wheels = 0;
        if (!log.__counted) log.addEventListener('wheel', () => window.__wheels++, { passive: true });
        log.__counted = true;""")
    xdotool("click", "--repeat", notches, "--delay", 30, button)
    wait_until("the wheel's notches in the log", lambda: driver.run("return window.__wheels") >= notches)

    def rested():
        before = driver.run(LAST_LINE)["top"]
        frames(driver)
        return (before,) if driver.run(LAST_LINE)["top"] == before else None

    return wait_until("the log to come to rest", rested)[0]


def press_key(key):
    (window, _, _), = visible_windows(MAIN_TITLE)
    xdotool("windowfocus", "--sync", window)
    xdotool("key", key)


def on_screen(driver, css):
    """The middle of the element on the screen."""
    (window, _, _), = visible_windows(MAIN_TITLE)
    left, top = window_position(window)
    box = driver.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                     "return [r.left + r.width / 2, r.top + r.height / 2];", css)
    return int(left + box[0]), int(top + box[1])


# --- Pictures ------------------------------------------------------------------------------------------------

KINDS = {
    "Solnedgang.jpg": ["-size", "1200x800", "gradient:#ffb347-#3a1c71"],
    "Fjord.png": ["-size", "900x900", "radial-gradient:#bfefff-#0b3d91", "-depth", "8"],
    "Rutenett.gif": ["-size", "640x480", "pattern:checkerboard", "-fill", "#2e8b57", "-tint", "60"],
    "Skog.webp": ["-size", "800x600", "-seed", "7", "plasma:forestgreen-skyblue"],
    "Kart.bmp": ["-size", "500x300", "gradient:#e0e0e0-#2050a0", "-type", "TrueColor"],
}


def make_picture(path, recipe):
    subprocess.run(["convert", *recipe, path], check=True, timeout=60)


def prepare_pictures(storage):
    pictures = os.path.join(storage, "Bilder")
    os.makedirs(os.path.join(pictures, "Ferie"))
    for name, recipe in KINDS.items():
        make_picture(os.path.join(pictures, name), recipe)
    make_picture(os.path.join(pictures, "Ferie", "Strand.jpg"), ["-size", "600x400", "gradient:#ffe9a8-#1e90ff"])
    with open(os.path.join(pictures, "notater.txt"), "w") as out:
        out.write("ikke et bilde\n")


def tiles(driver):
    """The grid as drawn: each tile's name and whether it shows a decoded thumbnail (or is a folder)."""
    return driver.run("""return [...document.querySelectorAll('.gallery .gtile')].map((tile) => {
        const img = tile.querySelector('img');
        return [tile.querySelector('.gname').textContent,
                tile.classList.contains('gfolder') ? 'folder' : img && img.complete && img.naturalWidth > 0 ?
                    'thumbnail' : 'placeholder'];
    });""")


@with_program(prepare_pictures)
def pictures_show_as_thumbnails_open_large_and_take_a_drop(driver, app, storage):
    tab(driver, "Bilder")
    want = [["Ferie", "folder"]] + [[name, "thumbnail"] for name in sorted(KINDS)]
    grid = wait_until("every thumbnail", lambda: sorted(tiles(driver)) == sorted(want) and tiles(driver))
    check(grid[0] == ["Ferie", "folder"], f"folders first: {grid}")
    sources = driver.run("return [...document.querySelectorAll('.gallery img')].map((img) => img.src.slice(0, 5))")
    expect_equal(set(sources), {"blob:"}, "the thumbnails' sources: their bytes under short addresses")
    expect_equal(texts(driver, ".crumbs .crumb"), ["Bilder"], "crumbs at the top")
    check(not driver.run("return !!document.querySelector('.galup')"), "an up button at the top")
    look(driver, "pictures-grid.png")

    # A sub folder, and back by "..".
    driver.click(".gallery .gfolder")
    wait_until("the sub folder", lambda: tiles(driver) == [["Strand.jpg", "thumbnail"]])
    expect_equal(texts(driver, ".crumbs .crumb"), ["Bilder", "Ferie"], "crumbs in Ferie")
    driver.click(".galup")
    wait_until("the pictures folder again", lambda: len(tiles(driver)) == 6)

    # The lightbox: the whole picture, closed by Escape; a click on the picture keeps it open.
    driver.run("""[...document.querySelectorAll('.gtile')].find((t) => t.title === 'Fjord.png').click();""")
    wait_until("the large picture", lambda: driver.run(
        "const i = document.querySelector('.lb-img'); return !!i && i.complete && i.naturalWidth === 900;"))
    expect_equal(text(driver, ".lb-caption"), "Fjord.png", "caption")
    driver.click(".lb-img")
    check(driver.run("return !!document.querySelector('.lb-overlay')"), "a click on the picture closed it")
    look(driver, "pictures-lightbox.png")
    press_key("Escape")
    wait_until("the lightbox to close", lambda: driver.run("return !document.querySelector('.lb-overlay')"))

    # A double click on its close button closes the picture, and the second click hides nothing.
    driver.run("""[...document.querySelectorAll('.gtile')].find((t) => t.title === 'Fjord.png').click();""")
    wait_until("the large picture", lambda: driver.run("return !!document.querySelector('.lb-img')"))
    xdotool("mousemove", *on_screen(driver, ".lb-close"))
    xdotool("click", "--repeat", 2, "--delay", 120, 1)
    wait_until("the lightbox to close", lambda: driver.run("return !document.querySelector('.lb-overlay')"))
    time.sleep(0.5)
    check(visible_windows(MAIN_TITLE), "a double click on the lightbox's close button hid the main window")
    xdotool("mousemove", 600, 600)  # off the buttons again, for the drop below

    # A real drop of two files from another window: both uploaded, the text file not shown.
    dropped = [os.path.join(os.environ["HOME"], name) for name in ("Nordlys.png", "liste.txt")]
    make_picture(dropped[0], ["-size", "320x200", "gradient:#00ff99-#330066"])
    with open(dropped[1], "w") as out:
        out.write("melk\n")
    (window, _, _), = visible_windows(MAIN_TITLE)
    xdotool("windowmove", "--sync", window, 250, 0)
    source = subprocess.Popen([DRAG_SOURCE, *dropped])
    try:
        wait_until("the drag source", lambda: visible_windows("drag-source"))
        # Let go once the page shows the drag over it: the window has answered the source by then.
        drag([(100, 100)] + [(x, 300) for x in range(120, 700, 40)],
             until=lambda: driver.run("return !!document.querySelector('.main-area.drop')"),
             what="the page to show the drag over it")
        wait_until("the success line", lambda: text(driver, "p.ok") == "Lastet opp 2 bilder")
    finally:
        stopped(source, "the drag source")
    wait_until("the new thumbnail", lambda: ["Nordlys.png", "thumbnail"] in tiles(driver))
    check(all(name != "liste.txt" for name, _ in tiles(driver)), "the text file shows in the grid")
    for path in dropped:
        check(os.path.exists(os.path.join(storage, "Bilder", os.path.basename(path))), f"{path} not uploaded")
    expect_equal(driver.run("return document.querySelector('.main-area').classList.contains('drop')"), False,
                 "drop highlight after the drop")

    # The upload is in the history.
    tab(driver, "Historikk")
    wait_until("the upload's row", lambda: texts(driver, "tbody .badge") == ["Opplasting"])


# --- Mirror and history --------------------------------------------------------------------------------------

def prepare_source(storage):
    source = os.path.join(os.environ["HOME"], "prosjekt")
    os.makedirs(os.path.join(source, "notater"))
    for name, content in (("plan.md", "# Plan\n"), ("budsjett.csv", "post,beløp\n"), ("notater/idé.txt", "…\n")):
        with open(os.path.join(source, name), "w") as out:
            out.write(content)


def save_source_folder(driver, app, folder, excludes=()):
    """Saves the mirror's settings as the settings page does, and tells the main page so."""
    zorv_invoke(app, "save_settings", {"sourceDir": folder, "excludes": list(excludes)})
    driver.run_async("await window.__ZORV__.invoke('plugin:event|emit', { event: 'settings-saved' });")


def log_lines(driver):
    return driver.run("const log = document.querySelector('pre.log'); return log ? log.textContent.split('\\n') : [];")


def finished_log(driver):
    return wait_until("the end of the run", lambda: (lambda lines: lines and lines[-1].startswith(("✅", "⚠️ Avsl"))
                                                      and lines)(log_lines(driver)), timeout=60)


@with_program(prepare_source)
def mirror_runs_dry_and_real_and_the_history_shows_them(driver, app, storage):
    source = os.path.join(os.environ["HOME"], "prosjekt")
    # With no source folder the mirror refuses, and the view is idle again.
    save_source_folder(driver, app, "")
    tab(driver, "Sync")
    wait_until("the empty source line", lambda: text(driver, ".srcline .mono") == "(ingen mappe valgt)")
    driver.click(".buttons .btn:not(.danger)")
    wait_until("the refusal", lambda: log_lines(driver) == ["⚠️ Feil: Ingen kilde-mappe valgt. Sett den i Innstillinger."])
    expect_equal(texts(driver, ".buttons button"), ["Test (dry-run)", "Ekte speiling"], "buttons after the refusal")

    save_source_folder(driver, app, source, ["*.csv"])
    wait_until("the source line", lambda: text(driver, ".srcline .mono") == source)

    driver.click(".buttons .btn:not(.danger)")
    lines = finished_log(driver)
    check(lines[0].startswith(f"▶ DRY-RUN: {source} → Sync/") and lines[0].endswith("/prosjekt"),
          f"start line: {lines[0]}")
    expect_equal(lines[-1], "✅ Ferdig (ingen feil).", "last line of the trial run")
    check(sum("Skipped copy as --dry-run" in line for line in lines) == 2, f"trial lines: {lines}")
    check(not any("Can't save config" in line for line in lines), f"rclone's configuration notices shown: {lines}")
    check(not glob.glob(os.path.join(storage, "Sync", "*", "prosjekt")), "the trial run changed the storage")
    expect_equal(driver.run("return getComputedStyle(document.querySelector("
                            "'pre.log')).getPropertyValue('-webkit-user-select')"), "text", "the log is selectable")
    look(driver, "mirror-dry-run.png")

    driver.click(".buttons .danger")
    wait_until("the log emptied for the new run", lambda: log_lines(driver)[:1] != lines[:1])
    lines = finished_log(driver)
    check(lines[0].startswith(f"▶ SPEILING: {source} → Sync/"), f"start line: {lines[0]}")
    expect_equal(lines[-1], "✅ Ferdig (ingen feil).", "last line of the real run")
    mirrored, = glob.glob(os.path.join(storage, "Sync", "*", "prosjekt"))
    expect_equal(sorted(os.path.relpath(os.path.join(folder, name), mirrored)
                        for folder, _, names in os.walk(mirrored) for name in names),
                 ["notater/idé.txt", "plan.md"], "mirrored files")

    tab(driver, "Historikk")
    rows = wait_until("two history rows", lambda: (lambda rows: len(rows) == 2 and rows)(driver.run(
        """return [...document.querySelectorAll('tbody tr')].map((tr) => ({
               cells: [...tr.cells].map((td) => td.textContent.trim()), tooltip: tr.cells[2].title }));""")))
    for row, mode in zip(rows, ("ekte", "dry-run")):
        _, action, target, detail, status = row["cells"]
        check((action, target, status, row["tooltip"]) == ("Sync", "prosjekt", "ok", "prosjekt")
              and detail.startswith(f"2 filer · {mode} · "), f"history row of the {mode} run: {row}")
    look(driver, "history.png")
    driver.click(".card-head .link")
    wait_until("the empty history", lambda: text(driver, ".card p.muted") == "Ingen aktivitet logget ennå.")
    check(driver.run("return !document.querySelector('.card-head .link')"), "Tøm still shown")


# The log's last line as drawn: its text and whether it lies inside the log's box.
LAST_LINE = """
    const log = document.querySelector('pre.log');
    const walker = document.createTreeWalker(log, NodeFilter.SHOW_TEXT);
    let node = null;
    while (walker.nextNode()) node = walker.currentNode;
    const line = node.data.slice(node.data.lastIndexOf('\\n') + 1);
    const range = document.createRange();
    range.setStart(node, node.data.length - line.length);
    range.setEnd(node, node.data.length);
    const drawn = [...range.getClientRects()];
    const box = log.getBoundingClientRect();
    return { line, shown: drawn.length > 0 && drawn[0].top >= box.top && drawn.at(-1).bottom <= box.bottom,
             top: log.scrollTop };
"""


def prepare_long_source(storage):
    source = os.path.join(os.environ["HOME"], "mange")
    for folder in range(34):
        os.makedirs(os.path.join(source, f"mappe-{folder:02d}"))
        for number in range(100):
            open(os.path.join(source, f"mappe-{folder:02d}", f"fil-{number:03d}.txt"), "w").close()


@with_program(prepare_long_source)
def a_long_trial_run_shows_its_result_and_a_scrolled_log_stays(driver, app, storage):
    source = os.path.join(os.environ["HOME"], "mange")
    save_source_folder(driver, app, source)
    tab(driver, "Sync")
    wait_until("the source line", lambda: text(driver, ".srcline .mono") == source)
    driver.click(".buttons .btn:not(.danger)")
    lines = finished_log(driver)
    check(len(lines) > 3400, f"{len(lines)} lines in the log")
    expect_equal(driver.run(LAST_LINE)["line"], "✅ Ferdig (ingen feil).", "the log's last line")
    wait_until("the result line in view", lambda: driver.run(LAST_LINE)["shown"])
    look(driver, "mirror-long-run.png")

    def emit(lines):
        driver.run_async("for (const line of args[0]) await window.__ZORV__.invoke('plugin:event|emit', "
                         "{ event: 'mirror-log', payload: line });", lines)
        wait_until("the lines in the log", lambda: driver.run(LAST_LINE)["line"] == lines[-1])

    # Scrolled up by the wheel, the log stays where the user put it while lines come in.
    xdotool("mousemove", *on_screen(driver, "pre.log"))
    scrolled = wheel(driver, 4, 5)
    emit([f"ny linje {i}" for i in range(40)])
    frames(driver, 5)  # the log looks for its end on each of the next three frames while it follows
    after = driver.run(LAST_LINE)
    expect_equal((after["top"], after["shown"]), (scrolled, False), "a log scrolled up, after new lines")

    # Scrolled back to its end by the wheel, it follows again.
    def at_end():
        wheel(driver, 5, 10)
        return driver.run("const log = document.querySelector('pre.log');"
                          "return log.scrollHeight - log.scrollTop - log.clientHeight < 4;")

    wait_until("the log's end", at_end, timeout=30)
    emit(["siste linje"])
    wait_until("the newest line in view", lambda: driver.run(LAST_LINE)["shown"])


if __name__ == "__main__":
    main([pictures_show_as_thumbnails_open_large_and_take_a_drop,
          mirror_runs_dry_and_real_and_the_history_shows_them,
          a_long_trial_run_shows_its_result_and_a_scrolled_log_stays])
