"""Whole-program figures of the desktop shell, on this machine:

  start-up    from launching the program to the main page's first script, and to both pages loaded
  round trip  page -> native -> page of the command `ping`, median over many sequential calls
  memory      PSS of the program and its web processes with both windows idle
  CPU         use of the program and its web processes while both windows sit hidden

    xvfb-run -a dbus-run-session -- python3 bench/shell_bench.py build/zorv-files

The start-up and the round trip are taken through WebKitWebDriver (so the launch figure includes the driver
starting the program); memory and CPU from a plain start, as a user runs it."""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import (WebDriver, children_of, scratch_home, visible_windows, wait_painted,  # noqa: E402
                     wait_until, window_position, xdotool)

RUNS = 10
# WebKit gives pages a clock of 1 ms resolution: calls are timed in batches, and the median is taken over
# the batches' time per call.
BATCHES = 200
PINGS_PER_BATCH = 50


def page_times(driver, label):
    """Navigation timing of a window's page, in epoch milliseconds."""
    driver.window_with_label(label)
    return driver.run("""const t = performance.getEntriesByType('navigation')[0];
        return { origin: performance.timeOrigin, interactive: t.domInteractive,
                 modules: t.domContentLoadedEventStart, loaded: t.loadEventEnd };""")


def start_up(app):
    first_script, main_ready, both_ready = [], [], []
    for _ in range(RUNS):
        with scratch_home():
            launched = time.time() * 1000
            driver = WebDriver(app)
            try:
                wait_until("both pages", lambda: all(page_times(driver, label)["loaded"] > 0
                                                      for label in ("main", "settings")))
                main = page_times(driver, "main")
                settings = page_times(driver, "settings")
            finally:
                driver.close()
        first_script.append(main["origin"] + main["interactive"] - launched)
        main_ready.append(main["origin"] + main["modules"] - launched)
        both_ready.append(max(main["origin"] + main["loaded"], settings["origin"] + settings["loaded"]) - launched)
    return first_script, main_ready, both_ready


def round_trip(app):
    with scratch_home():
        driver = WebDriver(app)
        try:
            driver.window_with_label("main")
            times = driver.run_async(f"""
                const times = [];
                for (let batch = 0; batch < {BATCHES}; batch++) {{
                    const start = performance.now();
                    for (let i = 0; i < {PINGS_PER_BATCH}; i++) await window.__ZORV__.invoke('ping');
                    times.push((performance.now() - start) / {PINGS_PER_BATCH});
                }}
                return times;""", timeout=300)["value"]
        finally:
            driver.close()
    return times


def family(pid):
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        queue.extend(children_of(current))
    return found


def pss_kib(pids):
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
    return total


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(") ", 1)[1].split()
        total += int(fields[11]) + int(fields[12])  # utime + stime
    return total


def idle_figures(app):
    with scratch_home():
        program = subprocess.Popen([app], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            (window, _, _), = wait_until("the main window", lambda: visible_windows("Zorv Files"))
            left, top = wait_until("its place", lambda: window_position(window))
            wait_painted(left + 500, top + 15, "#0d0f16")
            time.sleep(3)
            processes = family(program.pid)
            shown = {pid: pss_kib([pid]) for pid in processes}

            # Both windows hidden: the settings window is hidden from the start, main by its close button.
            xdotool("mousemove", left + 977, top + 17)
            xdotool("click", 1)
            wait_until("the main window to hide", lambda: not visible_windows("Zorv Files"))
            time.sleep(2)
            processes = family(program.pid)
            before, started = cpu_ticks(processes), time.monotonic()
            time.sleep(10)
            used = (cpu_ticks(processes) - before) / os.sysconf("SC_CLK_TCK")
            cpu = 100 * used / (time.monotonic() - started)
            names = {pid: open(f"/proc/{pid}/comm").read().strip() for pid in processes}
        finally:
            program.terminate()
            program.wait(10)
    return shown, names, cpu


def describe(values, unit):
    ordered = sorted(values)
    return (f"median {statistics.median(ordered):.2f} {unit}, min {ordered[0]:.2f}, "
            f"p90 {ordered[int(0.9 * (len(ordered) - 1))]:.2f}, max {ordered[-1]:.2f} (n={len(ordered)})")


def main():
    app = os.path.abspath(sys.argv[1])
    first_script, main_ready, both_ready = start_up(app)
    print(f"launch -> main page's first script:   {describe(first_script, 'ms')}")
    print(f"launch -> main page's modules ran:    {describe(main_ready, 'ms')}")
    print(f"launch -> both pages loaded:          {describe(both_ready, 'ms')}")
    print(f"ping round trip page -> native -> page: {describe(round_trip(app), 'ms per call')}")
    shown, names, cpu = idle_figures(app)
    for pid, kib in sorted(shown.items()):
        print(f"  PSS {names.get(pid, pid):<20} {kib / 1024:7.1f} MiB")
    print(f"PSS, program and web processes, idle: {sum(shown.values()) / 1024:.1f} MiB")
    print(f"CPU with both windows hidden (10 s):  {cpu:.2f} % of one core")


if __name__ == "__main__":
    main()
