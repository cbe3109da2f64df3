"""Figures of the main page in the real program, against tools/devserver and its real SFTP storage:

  login       from the click on "Logg inn" to the first rows drawn, beside `zorv-invoke zorv_login` followed
              by `zorv-invoke list_remote` from the shell, in the same run
  big folder  a folder of 10,000 entries: from the click on it to its rows drawn, beside the bare listing of
              the same folder through the page bridge (the difference is what drawing costs); then frame
              times while the list scrolls
  memory      PSS of the program and its web processes with the root listed, and with the 10,000 entries

    xvfb-run -a scripts/with-keyring python3 bench/main_page_bench.py BUILD AUTH_PORT API_PORT

BUILD is a build folder whose program and zorv-invoke talk to the devserver on AUTH_PORT and API_PORT."""
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import MainWindowPage, WebDriver, devserver, scratch_home, wait_until  # noqa: E402
from shell_bench import describe, family  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
RUNS = 7
BIG = 10_000

# Notes the time of the next click on `selector`, and then the time at which a row reading `name` was first in
# the page after it and one frame had been drawn with it (performance.now() values in ms), in
# window.__benchTimes.
WATCH_CLICK_TO_ROW = """
    const [selector, name] = arguments;
    window.__benchTimes = null;
    let clicked = null;
    document.addEventListener('click', (event) => {
        if (event.target.closest(selector)) clicked = performance.now();
    }, { capture: true, once: true });
    const observer = new MutationObserver(() => {
        const rows = document.querySelectorAll('.filelist .frow .label');
        if (clicked !== null && [...rows].some((row) => row.textContent === name)) {
            observer.disconnect();
            requestAnimationFrame(() => setTimeout(() => { window.__benchTimes = [clicked, performance.now()]; }));
        }
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });"""


def timed_click(page, selector, name, click):
    """Clicks (through `click`) and answers the ms from the click to the row `name` drawn."""
    page.driver.run(WATCH_CLICK_TO_ROW, selector, name)
    click()
    # The page keeps the times itself; asking seldom keeps the driver out of the page's way meanwhile.
    clicked, drawn = wait_until("the rows drawn", lambda: page.driver.run("return window.__benchTimes"),
                                timeout=120, interval=0.5)
    return drawn - clicked


def sign_out(page):
    page.driver.invoke("logout")
    page.driver.invoke("plugin:event|emit", {"event": "logged-out", "payload": None})
    wait_until("the login card", lambda: page.texts(".login-btn") == ["Logg inn"])


def login_figures(page, build):
    invoke = os.path.join(build, "tools", "zorv-invoke")
    page_times, cli_times = [], []
    for _ in range(RUNS):
        page.type_into(".login-input[autocomplete=username]", "demo")
        page.type_into(".login-input[type=password]", "demo")
        page_times.append(timed_click(page, ".login-btn", "Velkommen.txt", lambda: page.click(".login-btn")))
        page.settled()
        sign_out(page)

        started = time.monotonic()
        for command, args in (("zorv_login", {"identifier": "demo", "password": "demo"}),
                              ("list_remote", {"path": ""})):
            subprocess.run([invoke, command, json.dumps(args)], check=True, stdout=subprocess.DEVNULL)
        cli_times.append((time.monotonic() - started) * 1000)
        subprocess.run([invoke, "logout"], check=True, stdout=subprocess.DEVNULL)
    return page_times, cli_times


def big_folder_figures(page):
    drawn, listed = [], []
    for _ in range(RUNS):
        page.click(".crumb", "Min sky")
        page.wait_texts(".crumbs .crumb", ["Min sky"])
        page.settled()
        drawn.append(timed_click(page, ".name.dir", "fil-00000.txt", lambda: page.click(".frow .name.dir", "Stor")))
        page.settled()
        listed.append(page.driver.run_async("""
            const start = performance.now();
            await window.__ZORV__.invoke('list_remote', { path: 'Stor' });
            return performance.now() - start;""", timeout=120)["value"])
    return drawn, listed


def scroll_frames(page):
    """Frame intervals (ms) while the main area scrolls through the big folder, 40 px a frame."""
    return page.driver.run_async("""
        const area = document.querySelector('main');
        area.scrollTop = 0;
        const gaps = [];
        let last = null;
        return await new Promise((resolve) => {
            const step = (now) => {
                if (last !== null) gaps.push(now - last);
                last = now;
                area.scrollTop += 40;
                if (area.scrollTop + area.clientHeight >= area.scrollHeight || gaps.length >= 300) resolve(gaps);
                else requestAnimationFrame(step);
            };
            requestAnimationFrame(step);
        });""", timeout=120)["value"]


def late(gaps):
    return f"{sum(1 for gap in gaps if gap > 1.5 * 1000 / 60)} of {len(gaps)} frames late (> 25 ms)"


def pss_mib(program):
    """PSS of the program and of each of its web processes, by name (children that come and go, such as
    rclone, left out)."""
    found = {}
    for pid in family(program):
        try:
            with open(f"/proc/{pid}/comm") as comm:
                name = comm.read().strip()
            if not name.startswith(("zorv-files", "WebKit")):
                continue
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                kib = sum(int(line.split()[1]) for line in rollup if line.startswith("Pss:"))
        except OSError:
            continue
        found[name] = found.get(name, 0) + kib / 1024
    return found


def memory_text(before, after):
    parts = [f"{name} {after[name]:.1f} ({after[name] - before.get(name, 0):+.1f})" for name in sorted(after)]
    total = sum(after.values()) - sum(before.values())
    return f"{sum(after.values()):.1f} MiB ({total:+.1f} MiB): " + ", ".join(parts)


def main():
    build = os.path.abspath(sys.argv[1])
    auth_port, api_port = sys.argv[2], sys.argv[3]
    with scratch_home() as root:
        storage = os.path.join(root, "storage")
        big = os.path.join(storage, "Stor")
        os.makedirs(big)
        for i in range(BIG):
            with open(os.path.join(big, f"fil-{i:05d}.txt"), "w") as out:
                out.write("x" * (i % 100))
        with open(os.path.join(storage, "Velkommen.txt"), "w") as out:
            out.write("hei\n")
        with devserver(ROOT, "--auth-port", auth_port, "--api-port", api_port, "--storage", storage):
            figures(build)


def figures(build):
    driver = WebDriver(os.path.join(build, "zorv-files"))
    try:
        page = MainWindowPage(driver)
        page.login_card()
        page_times, cli_times = login_figures(page, build)
        print(f"login click -> first rows drawn (page):     {describe(page_times, 'ms')}")
        print(f"zorv-invoke zorv_login + list_remote (shell): {describe(cli_times, 'ms')}")
        print(f"page minus shell, medians:                    "
              f"{statistics.median(page_times) - statistics.median(cli_times):.0f} ms")

        page.sign_in("demo")
        page.wait_texts(".filelist .frow", ["Stor", "Velkommen.txt 4 B"])
        page.settled()
        time.sleep(10)
        empty = pss_mib(driver.program)
        page.click(".frow .name.dir", "Stor")
        wait_until("the big folder", lambda: page.texts(".crumbs .crumb") == ["Min sky", "Stor"], interval=0.5)
        page.settled()
        time.sleep(10)  # what the listing left behind is collected meanwhile, as in use
        full = pss_mib(driver.program)
        print(f"PSS with the root listed:                     {sum(empty.values()):.1f} MiB")
        print(f"PSS with {BIG} entries listed:             {memory_text(empty, full)}")

        # The peer of the scrolling figure: the same main area, as tall as the big folder, with nothing in it.
        page.click(".crumb", "Min sky")
        page.wait_texts(".crumbs .crumb", ["Min sky"])
        driver.run("const space = document.createElement('div'); space.id = 'bench-space';"
                   "space.style.height = arguments[0] + 'px'; document.querySelector('main').append(space);",
                   BIG * 34)
        bare = scroll_frames(page)
        driver.run("document.getElementById('bench-space').remove();")

        drawn, listed = big_folder_figures(page)
        print(f"click -> {BIG} rows drawn:                  {describe(drawn, 'ms')}")
        print(f"list_remote of them through the bridge:      {describe(listed, 'ms')}")
        print(f"drawing, medians' difference:                 "
              f"{statistics.median(drawn) - statistics.median(listed):.0f} ms")
        gaps = scroll_frames(page)
        print(f"scrolling {BIG} rows, frame intervals:       {describe(gaps, 'ms')}; {late(gaps)}")
        print(f"scrolling as much empty space:               {describe(bare, 'ms')}; {late(bare)}")
        driver.invoke("logout")
    finally:
        driver.close()


if __name__ == "__main__":
    main()
