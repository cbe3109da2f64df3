"""Whole-program figures of the desktop shell, on this machine:

  start-up    from launching the program to the main page's first script, and to both pages loaded
  round trip  page -> native -> page of the command `ping`, median over many sequential calls
  memory      PSS of the program and its web processes with both windows idle
  CPU         use of the program and its web processes while both windows sit hidden
  loop stall  the event loop's longest stall (the lateness of a 5 ms timer on it) while an unmount drains a
              write-back queue, beside the same figure for the idle loop; and the longest ping round trip
              the page saw meanwhile

    xvfb-run -a scripts/with-keyring python3 bench/shell_bench.py build/zorv-files

The start-up and the round trip are taken through WebKitWebDriver (so the launch figure includes the driver
starting the program); memory and CPU from a plain start, as a user runs it. The loop stall needs a build
against the devserver's loopback ports (as scripts/test builds), a keyring (scripts/with-keyring) and FUSE;
without them it is skipped."""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import (SOURCE_DIR, TrayHost, WebDriver, built_in_server_ports, children_of,  # noqa: E402
                     devserver, fuse_available, scratch_home, sign_in_and_mount, visible_windows, wait_painted,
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


# Files written to the drive just before the unmount: they wait in rclone's write-back queue (5 s) and upload
# while the unmount drains it.
DRAIN_FILES = 100


def stalls_between(log, start, end):
    """The longest lateness (ms) the loop's timer noted between two CLOCK_MONOTONIC readings (seconds);
    under 1 ms when it noted none (it notes only ticks more than 1 ms late)."""
    longest = 0.0
    with open(log) as lines:
        for line in lines:
            at_us, late_us = map(int, line.split())
            if start * 1e6 <= at_us <= end * 1e6:
                longest = max(longest, late_us / 1000)
    return longest


def loop_stall_during_unmount(app):
    ports = built_in_server_ports(app)
    if ports is None or not fuse_available() or "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        return None
    with scratch_home() as root:
        storage = os.path.join(root, "storage")
        os.makedirs(storage)
        log = os.path.join(root, "loop-stalls")
        os.environ["ZORV_MOUNT_BASE"] = os.path.join(root, "drives")
        os.environ["ZORV_LOOP_STALL_LOG"] = log
        with devserver(SOURCE_DIR, "--auth-port", str(ports[0]), "--api-port", str(ports[1]), "--storage",
                       storage):
            driver = WebDriver(app)
            try:
                drive = sign_in_and_mount(driver)
                time.sleep(1)
                idle_start = time.monotonic()
                time.sleep(6)
                idle_end = time.monotonic()
                for i in range(DRAIN_FILES):
                    with open(os.path.join(drive, f"fil-{i}"), "w") as out:
                        out.write("x" * 1000)
                drain_start = time.monotonic()
                result = driver.run_async("""
                    let ended = false, pings = 0, longest = 0;
                    const unmounted = window.__ZORV__.invoke('unmount_drive').finally(() => { ended = true; });
                    while (!ended) {
                        const start = performance.now();
                        await window.__ZORV__.invoke('ping');
                        longest = Math.max(longest, performance.now() - start);
                        pings++;
                        await new Promise((resume) => setTimeout(resume, 5));
                    }
                    await unmounted;
                    return { pings, longest };""", timeout=120)["value"]
                drain_end = time.monotonic()
            finally:
                driver.close()
        uploaded = len(os.listdir(storage))
        return (stalls_between(log, idle_start, idle_end), idle_end - idle_start,
                stalls_between(log, drain_start, drain_end), drain_end - drain_start, result, uploaded)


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
    # A panel that shows the tray icon: without one, closing the main window would end the program.
    os.environ.setdefault("ZORV_E2E_SNI_WATCHER", os.path.join(os.path.dirname(app), "tests", "sni-watcher"))
    with scratch_home(), TrayHost() as host:
        program = subprocess.Popen([app], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            host.wait_for_item()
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
    stall = loop_stall_during_unmount(app)
    if stall is None:
        print("loop stall during an unmount: skipped (needs the devserver's ports built in, a keyring and FUSE)")
        return
    idle, idle_s, drained, drain_s, pings, uploaded = stall
    print(f"longest loop stall, idle ({idle_s:.1f} s):     {idle:.1f} ms")
    print(f"longest loop stall, unmount draining {DRAIN_FILES} files ({drain_s:.1f} s, {uploaded} on the storage "
          f"after): {drained:.1f} ms")
    print(f"  pings answered meanwhile: {pings['pings']}, longest round trip {pings['longest']:.1f} ms")


if __name__ == "__main__":
    main()
