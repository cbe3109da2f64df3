"""Ending the program while the drive's write-back queue drains: the windows and the tray icon go at once,
the program keeps answering, and it ends only once every file written to the drive is on the storage. The
program is signed in against tools/devserver on the ports it was built with, with the real keyring, rclone
and FUSE.

    xvfb-run -a scripts/with-keyring python3 drain_test.py BUILD/zorv-files"""
import os
import time

from harness import (TrayIcon, WebDriver, alive, built_in_server_ports, check, expect_equal, fuse_available, main,
                     sign_in_and_mount, storage_server, visible_windows, wait_until)

FILES = 20


def avslutt_during_a_drain_hides_everything_at_once_and_ends_after_it(app):
    if built_in_server_ports(app) is None or not fuse_available():
        print("skipped: needs a build against the devserver's loopback ports, and FUSE")
        return
    storage = os.path.join(os.environ["HOME"], "storage")
    os.makedirs(storage)
    os.environ["ZORV_MOUNT_BASE"] = os.path.join(os.environ["HOME"], "drives")
    with storage_server(app, storage):
        driver = WebDriver(app)
        try:
            drive = sign_in_and_mount(driver)
            tray = TrayIcon()
            # Written to the drive, these wait in rclone's write-back queue for seconds before they upload.
            for i in range(FILES):
                with open(os.path.join(drive, f"fil-{i}.txt"), "w") as out:
                    out.write(f"innhold {i}")

            tray.click("Avslutt", ends_program=True)
            clicked = time.monotonic()
            wait_until("the windows to go", lambda: not visible_windows("Zorv Files"), timeout=2)
            wait_until("the tray icon to go", lambda: not tray.shown(), timeout=2)
            check(alive(driver.program), "the program ended before the drive's queue had drained")
            expect_equal(driver.invoke("ping"), {"value": "pong fra karvelid 🌙"}, "ping during the drain")

            wait_until("the program to end", lambda: not alive(driver.program), timeout=90)
            print(f"     ended {time.monotonic() - clicked:.1f} s after Avslutt", flush=True)
            for i in range(FILES):
                with open(os.path.join(storage, f"fil-{i}.txt")) as stored:
                    expect_equal(stored.read(), f"innhold {i}", f"fil-{i}.txt on the storage")
            with open("/proc/self/mountinfo") as mounts:
                check(f" {drive} " not in mounts.read(), "the drive is still mounted")
        finally:
            driver.close()


if __name__ == "__main__":
    main([avslutt_during_a_drain_hides_everything_at_once_and_ends_after_it])
