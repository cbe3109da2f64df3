"""Ending the program while the drive's write-back queue drains, in each way a program is ended: by "Avslutt",
by closing the main window where no tray shows the icon, and by SIGTERM. The windows and the tray icon go at
once, the program keeps answering, and it ends only once every file written to the drive is on the storage,
with the drive unmounted, no rclone left and no temporary folder behind. The program is signed in against
tools/devserver on the ports it was built with, with the real keyring, rclone and FUSE.

    xvfb-run -a scripts/with-keyring python3 drain_test.py BUILD/zorv-files"""
import os
import signal
import time

from harness import (TrayIcon, WebDriver, alive, built_in_server_ports, check, close_main_by_its_button,
                     expect_equal, fuse_available, main, sign_in_and_mount, storage_server, tray_icon_folders,
                     visible_windows, wait_until)

FILES = 20

# Each way a person or the system ends the program, given the running program and its tray icon.
ENDINGS = (
    ("Avslutt", lambda program, tray: tray.click("Avslutt", ends_program=True)),
    # The test's session has no panel: nothing shows the tray icon, so closing the main window ends the program.
    ("closing the main window", lambda program, tray: close_main_by_its_button()),
    ("SIGTERM", lambda program, tray: os.kill(program, signal.SIGTERM)),
)


def rclone_mounts_of(drive):
    """The rclone processes that still mount `drive`."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                args = cmdline.read().split(b"\0")
        except OSError:
            continue
        if args and os.path.basename(args[0]) == b"rclone" and b"mount" in args and drive.encode() in args:
            found.append(int(entry))
    return found


def each_way_of_ending_waits_for_the_drain_and_leaves_nothing_behind(app):
    if built_in_server_ports(app) is None or not fuse_available():
        print("skipped: needs a build against the devserver's loopback ports, and FUSE")
        return
    storage = os.path.join(os.environ["HOME"], "storage")
    os.makedirs(storage)
    os.environ["ZORV_MOUNT_BASE"] = os.path.join(os.environ["HOME"], "drives")
    with storage_server(app, storage):
        for how, end in ENDINGS:
            driver = WebDriver(app)
            try:
                drive = sign_in_and_mount(driver)
                tray = TrayIcon()
                check(rclone_mounts_of(drive), f"{how}: no rclone mounts the drive")
                # Written to the drive, these wait in rclone's write-back queue for seconds before they upload.
                for i in range(FILES):
                    with open(os.path.join(drive, f"{how}-{i}.txt"), "w") as out:
                        out.write(f"innhold {i}")

                end(driver.program, tray)
                ended_at = time.monotonic()
                wait_until(f"{how}: the windows to go", lambda: not visible_windows("Zorv Files"), timeout=2)
                wait_until(f"{how}: the tray icon to go", lambda: not tray.shown(), timeout=2)
                check(alive(driver.program), f"{how}: the program ended before the drive's queue had drained")
                expect_equal(driver.invoke("ping"), {"value": "pong fra karvelid 🌙"}, f"{how}: ping during the drain")

                wait_until(f"{how}: the program to end", lambda: not alive(driver.program), timeout=90)
                print(f"     {how}: ended {time.monotonic() - ended_at:.1f} s after the request", flush=True)
                for i in range(FILES):
                    with open(os.path.join(storage, f"{how}-{i}.txt")) as stored:
                        expect_equal(stored.read(), f"innhold {i}", f"{how}: file {i} on the storage")
                with open("/proc/self/mountinfo") as mounts:
                    check(f" {drive} " not in mounts.read(), f"{how}: the drive is still mounted")
                expect_equal(rclone_mounts_of(drive), [], f"{how}: rclone processes left mounting the drive")
                expect_equal(tray_icon_folders(), [], f"{how}: tray icon folders left behind")
            finally:
                driver.close()


if __name__ == "__main__":
    main([each_way_of_ending_waits_for_the_drain_and_leaves_nothing_behind])
