"""Figures of the pictures, mirror and history views in the real program (WebKitGTK under Xvfb), signed in at the
devserver with a real SFTP storage:

  mirror log  a stand-in rclone prints 100,000 lines as fast as it can during a mirror run; the page's longest
              frame while they stream in, how late it answers key presses (against the idle page), whether every
              line is shown in order, and how long after the last line reached the page the whole log is drawn
  pictures    a folder of 500 pictures opened on the "Bilder" tab with an empty thumbnail cache: time to the first
              and to the last thumbnail shown, against the same commands (ensure_pictures_dir, list_remote and
              500 image_thumb, one after another) through the same bridge from a page that draws nothing,
              alternately in one run
  history     the table of 100 rows drawn when its tab is opened: the page's work until the layout is done, and
              until the next frame has been painted

    xvfb-run -a -s "-screen 0 1280x1024x24" scripts/with-keyring python3 bench/views_bench.py BUILD/zorv-files \\
        [mirror|pictures|history ...]

The program must be built for a devserver on loopback ports (scripts/test builds so)."""
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import (scratch_home, signed_in_program, storage_server, visible_windows, wait_until,  # noqa: E402
                     xdotool, zorv_invoke)

APP = os.path.abspath(sys.argv[1])
RUNS = int(os.environ.get("ZORV_BENCH_RUNS", "3"))
LOG_LINES = 100_000
PICTURES = int(os.environ.get("ZORV_BENCH_PICTURES", "500"))
HISTORY_ROWS = 100


def figures(values, unit="ms"):
    return f"min {min(values):8.1f} {unit}   median {statistics.median(values):8.1f} {unit}   max {max(values):8.1f} {unit}"


def data_folder():
    return os.path.join(os.environ["XDG_DATA_HOME"], "karvelid")


def tab(driver, label):
    driver.run("[...document.querySelectorAll('.tabs button')].find((b) => b.textContent.trim() === arguments[0])"
               ".click();", label)


def fresh_page(driver):
    """Loads the main page anew (its caches go with it) and waits for the application shell."""
    driver.call("POST", "/url", {"url": "zorv://localhost/"})
    wait_until("the application shell", lambda: driver.run("return !!document.querySelector('.shell')"), timeout=60)


# --- The mirror log --------------------------------------------------------------------------------------------

def stand_in_rclone(folder):
    """An rclone whose `sync` prints LOG_LINES lines of the kind a real run prints, as fast as awk can, and which
    hands every other call to the real rclone."""
    os.makedirs(folder)
    real = shutil.which("rclone")
    script = os.path.join(folder, "rclone")
    with open(script, "w") as out:
        out.write(f"""#!/bin/sh
if [ "$1" = sync ]; then
    exec awk 'BEGIN {{ for (i = 1; i <= {LOG_LINES}; i++)
        printf "2026/01/05 12:00:00 INFO  : prosjekt/mappe-%03d/fil-%06d.txt: Copied (new)\\n", i % 997, i }}'
fi
exec {real} "$@"
""")
    os.chmod(script, 0o755)
    return script


INSTRUMENT = """
    window.bench = { frames: [], lines: 0, lastLine: 0, done: 0, appendedLast: 0, drawn: 0, keys: [] };
    const bench = window.bench;
    for (const event of ['mirror-log', 'mirror-done']) {
        const id = window.__ZORV__.register(({ event }) => {
            if (event === 'mirror-log') { bench.lines += 1; bench.lastLine = performance.now(); }
            else bench.done = performance.now();
        });
        await window.__ZORV__.invoke('plugin:event|listen', { event, handler: id });
    }
    // The frame in which the stand-in's last line reaches the log block, and the frame after it: drawn.
    new MutationObserver((records) => {
        for (const record of records) for (const node of record.addedNodes) {
            if (node.nodeType === Node.TEXT_NODE && node.data.includes(args[0])) {
                bench.appendedLast = performance.now();
                requestAnimationFrame(() => setTimeout(() => { bench.drawn = performance.now(); }));
            }
        }
    }).observe(document.querySelector('.card'), { childList: true, subtree: true });
    addEventListener('keydown', () => bench.keys.push(Date.now()));
    (function frame(t) { bench.frames.push(t); if (!bench.drawn) requestAnimationFrame(frame); })(performance.now());
"""

CHECK_LOG = """
    const lines = document.querySelector('pre.log').textContent.split('\\n');
    let inOrder = true;
    for (let i = 1; i <= arguments[0]; i += 1) {
        if (!lines[i].endsWith(`fil-${String(i).padStart(6, '0')}.txt: Copied (new)`)) { inOrder = false; break; }
    }
    return { count: lines.length, inOrder, first: lines[0], last: lines[lines.length - 1] };
"""


def times(count):
    """A condition that holds `count` times."""
    left = iter(range(count))
    return lambda: next(left, None) is not None


def key_latencies(driver, during):
    """Presses a key every 100 ms while `during()` is true; each key's delay from the press to the page's handler."""
    (window, _, _), = visible_windows("Zorv Files")
    xdotool("windowfocus", "--sync", window)
    sent = []
    while during():
        sent.append(time.time() * 1000)
        subprocess.run(["xdotool", "key", "--delay", "0", "shift"], check=True)
        time.sleep(0.1)
    time.sleep(0.3)
    handled = driver.run("return window.bench.keys")
    return [at - pressed for pressed, at in zip(sent, handled)]


def mirror_log(root):
    source = os.path.join(root, "prosjekt")
    os.makedirs(source)
    os.environ["ZORV_RCLONE_DIR"] = os.path.dirname(stand_in_rclone(os.path.join(root, "stand-in")))
    started = time.monotonic()
    subprocess.run(["sh", "-c", f"{os.environ['ZORV_RCLONE_DIR']}/rclone sync >/dev/null"], check=True)
    printing = (time.monotonic() - started) * 1000
    storage = os.path.join(root, "storage")
    os.makedirs(storage)
    zorv_invoke(APP, "save_settings", {"sourceDir": source, "excludes": []})
    results = []
    with storage_server(APP, storage):
        driver = signed_in_program(APP)
        try:
            for _ in range(RUNS):
                results.append(mirror_run(driver))
        finally:
            driver.close()
            del os.environ["ZORV_RCLONE_DIR"]
    report_mirror(printing, results)


def mirror_run(driver):
    """One trial run with the stand-in's lines, on a freshly loaded page."""
    fresh_page(driver)
    tab(driver, "Sync")
    driver.run_async(INSTRUMENT, f"fil-{LOG_LINES:06d}.txt")
    idle = key_latencies(driver, times(10))
    driver.run("Object.assign(window.bench, { keys: [], frames: [], clicked: performance.now() });"
               "document.querySelector('.buttons .btn:not(.danger)').click();")
    streaming = key_latencies(driver, lambda: not driver.run("return window.bench.drawn"))
    wait_until("the whole log", lambda: driver.run("return window.bench.drawn && window.bench.done"), timeout=300)
    driver.run_async("await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));")
    bench = driver.run("return window.bench")
    log = driver.run(CHECK_LOG, LOG_LINES)
    frames = [b - a for a, b in zip(bench["frames"], bench["frames"][1:])]
    return {
        "delivered": bench["lastLine"] - bench["clicked"],
        "drawn_after_last": bench["drawn"] - bench["lastLine"],
        "longest_frame": max(frames),
        "key_idle": max(idle),
        "key_streaming": max(streaming),
        "key_streaming_median": statistics.median(streaming),
        "shown": (log["count"] == LOG_LINES + 2 and log["inOrder"] and log["first"].startswith("▶ DRY-RUN: ")
                  and log["last"] == "✅ Ferdig (ingen feil)."),
    }


def report_mirror(printing, results):
    print(f"mirror log: {LOG_LINES:,} lines; the stand-in prints them in {printing:.0f} ms")
    print(f"  every line shown, in order      {all(r['shown'] for r in results)}")
    print(f"  click -> last line at the page  {figures([r['delivered'] for r in results])}")
    print(f"  last line -> whole log drawn    {figures([r['drawn_after_last'] for r in results])}   (goal <= 1000 ms)")
    print(f"  longest frame while streaming   {figures([r['longest_frame'] for r in results])}   (goal <= 50 ms)")
    print(f"  key press -> handler, idle      {figures([r['key_idle'] for r in results])}   (longest of 10)")
    print(f"  key press -> handler, streaming {figures([r['key_streaming'] for r in results])}   (longest)")
    print(f"  key press -> handler, streaming {figures([r['key_streaming_median'] for r in results])}   (median)")


# --- Pictures -------------------------------------------------------------------------------------------------

def make_pictures(storage):
    folder = os.path.join(storage, "Bilder")
    os.makedirs(folder)
    first = os.path.join(folder, "bilde-000.jpg")
    subprocess.run(["convert", "-size", "1024x768", "-seed", "3", "plasma:skyblue-forestgreen", "-quality", "85",
                    first], check=True)
    for i in range(1, PICTURES):
        shutil.copyfile(first, os.path.join(folder, f"bilde-{i:03d}.jpg"))


WATCH_THUMBNAILS = """
    window.thumbs = { loaded: [], clicked: performance.now() };
    document.addEventListener('load', (event) => {
        if (event.target.matches && event.target.matches('.gtile img')) window.thumbs.loaded.push(performance.now());
    }, true);
    [...document.querySelectorAll('.tabs button')].find((b) => b.textContent.trim() === 'Bilder').click();
"""

# The same commands as the tab's first visit, one after another through the same bridge, with nothing drawn.
BRIDGE_THUMBNAILS = """
    window.thumbs = { loaded: [], clicked: performance.now() };
    (async () => {
        const invoke = (cmd, args) => window.__ZORV__.invoke(cmd, args);
        await invoke('ensure_pictures_dir', {});
        const listed = await invoke('list_remote', { path: 'Bilder' });
        for (const entry of listed) {
            await invoke('image_thumb', { path: entry.path, modTime: entry.mod_time });
            window.thumbs.loaded.push(performance.now());
        }
    })();
"""


def thumbnails_in_page(driver, script):
    """Times to the first and the last thumbnail from a freshly loaded page with an empty thumbnail cache."""
    shutil.rmtree(os.path.join(data_folder(), "thumb-cache"), ignore_errors=True)
    fresh_page(driver)
    driver.run(script)
    wait_until("every thumbnail", lambda: driver.run("return window.thumbs.loaded.length") >= PICTURES, timeout=900,
               interval=0.2)
    thumbs = driver.run("return window.thumbs")
    return thumbs["loaded"][0] - thumbs["clicked"], thumbs["loaded"][-1] - thumbs["clicked"]


def pictures(root):
    storage = os.path.join(root, "storage")
    make_pictures(storage)
    with storage_server(APP, storage):
        driver = signed_in_program(APP)
        try:
            page, bridge = [], []
            for _ in range(RUNS):
                page.append(thumbnails_in_page(driver, WATCH_THUMBNAILS))
                bridge.append(thumbnails_in_page(driver, BRIDGE_THUMBNAILS))
        finally:
            driver.close()
    print(f"pictures: {PICTURES} pictures of 1024 x 768, thumbnail cache emptied before each run")
    for name, runs in (("page  ", page), ("bridge", bridge)):
        print(f"  {name}: first thumbnail   {figures([first for first, _ in runs])}")
        print(f"  {name}: last thumbnail    {figures([last for _, last in runs])}")
    ratio = statistics.median(last for _, last in page) / statistics.median(last for _, last in bridge)
    print(f"  page / bridge, medians of the last: {ratio:.3f}   (goal <= 1.03)")


# --- History --------------------------------------------------------------------------------------------------

DRAW_HISTORY = """
    const done = arguments[arguments.length - 1];
    const started = performance.now();
    [...document.querySelectorAll('.tabs button')].find((b) => b.textContent.trim() === 'Historikk').click();
    queueMicrotask(() => queueMicrotask(() => {
        const rows = document.querySelectorAll('tbody tr').length;
        document.body.offsetHeight;
        const laidOut = performance.now() - started;
        requestAnimationFrame(() => setTimeout(() => done({ rows, laidOut, painted: performance.now() - started })));
    }));
"""


def history(root):
    storage = os.path.join(root, "storage")
    os.makedirs(storage)
    with storage_server(APP, storage):
        zorv_invoke(APP, "get_activity")
        now = int(time.time() * 1000)
        with sqlite3.connect(os.path.join(data_folder(), "karvelid.db")) as db:
            db.executemany("INSERT INTO activity (ts_ms, action, target, detail, ok) VALUES (?, ?, ?, ?, ?)",
                           [(now - i * 60_000, ("opplasting", "sletting", "sync", "monter")[i % 4],
                             f"Dokumenter/rapport-{i:03d}.pdf", f"{i} filer · ekte · {i}s", i % 7 != 0)
                            for i in range(HISTORY_ROWS + 20)])
        driver = signed_in_program(APP)
        try:
            laid_out, painted = [], []
            for _ in range(20):
                tab(driver, "Sync")
                driver.run_async("await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));")
                drawn = driver.call("POST", "/execute/async", {"script": DRAW_HISTORY, "args": []})
                assert drawn["rows"] == HISTORY_ROWS, drawn
                laid_out.append(drawn["laidOut"])
                painted.append(drawn["painted"])
        finally:
            driver.close()
    print(f"history: the table of {HISTORY_ROWS} rows drawn when its tab opens (20 times)")
    print(f"  click -> rows laid out          {figures(laid_out)}   (goal <= 30 ms)")
    print(f"  click -> next frame painted     {figures(painted)}")


if __name__ == "__main__":
    wanted = sys.argv[2:] or ["history", "pictures", "mirror"]
    for name in wanted:
        with scratch_home() as root:
            {"mirror": mirror_log, "pictures": pictures, "history": history}[name](root)
