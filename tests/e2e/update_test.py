"""A portable installation updates itself: the program of this version, unpacked from its own archive, finds
a newer signed version on the update host (tools/devserver), downloads and installs it through its updater
plugin, restarts, and what runs then is the new version, by its own word.

    xvfb-run -a dbus-run-session -- python3 update_test.py PORTABLE_ARCHIVE NEXT_PROGRAM STAGE SOURCE_DIR \
        SECRET_KEY UPDATES_PORT

PORTABLE_ARCHIVE is this build's zorv-files-VERSION-linux-x86_64.tar.gz, NEXT_PROGRAM the same program built
as version 0.1.3, STAGE the install tree the archive was made from, SECRET_KEY the minisign key whose public
key the build carries, UPDATES_PORT the port of the update endpoint built into the program."""
import contextlib
import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

from harness import Failure, WebDriver, check, devserver, expect_equal, scratch_home, wait_until

NEXT_VERSION = "0.1.3"


def update_checks(base):
    """The User-Agent of every update check the devserver received, oldest first."""
    with urllib.request.urlopen(base + "/_control/requests", timeout=5) as response:
        requests = json.loads(response.read())
    return [dict((name.lower(), value) for name, value in request["headers"]).get("user-agent")
            for request in requests if request["path"] == "/updates/files/latest.json"]


def make_feed(root, next_program, stage, source_dir, secret_key, base):
    """The newer version as its release would be made: packaged from the install tree, signed, announced."""
    next_stage = os.path.join(root, "stage-next")
    shutil.copytree(stage, next_stage, symlinks=True)
    shutil.copy2(next_program, os.path.join(next_stage, "lib/zorv-files/zorv-files"))
    packages = os.path.join(root, "packages-next")
    subprocess.run([os.path.join(source_dir, "packaging/make-packages"), "--tar-only", next_stage, NEXT_VERSION,
                    packages], check=True, stdout=subprocess.DEVNULL)
    feed = os.path.join(root, "feed")
    subprocess.run([os.path.join(source_dir, "scripts/make-update"), "--from", packages, "--notes",
                    "Ny versjon med bedre speiling", secret_key, base + "/updates/files", feed],
                   check=True, stdout=subprocess.DEVNULL)
    return feed


def a_portable_copy_updates_itself_and_restarts_as_the_new_version(archive, next_program, stage, source_dir,
                                                                   secret_key, updates_port):
    root = tempfile.mkdtemp(prefix="zorv-update-")
    try:
        base = f"http://127.0.0.1:{updates_port}"
        feed = make_feed(root, next_program, stage, source_dir, secret_key, base)
        installed = os.path.join(root, "opt")
        os.makedirs(installed)
        subprocess.run(["tar", "-xzf", archive, "-C", installed], check=True)
        program = os.path.join(installed, "zorv-files", "zorv-files")
        # The picture module travels beside the program, and what it links is found from there.
        codec = ctypes.CDLL(os.path.join(installed, "zorv-files", "zorv-image-codec.so"), mode=os.RTLD_NOW)
        check(hasattr(codec, "zorv_image_codec"), "the picture module has no entry")

        with devserver(source_dir, "--updates-port", str(updates_port), "--updates", feed), \
                contextlib.closing(WebDriver(program)) as driver:
            driver.window_with_label("main")
            offer = driver.invoke("plugin:updater|check")
            check("value" in offer, f"check failed: {offer}")
            offer = offer["value"]
            expect_equal((offer["version"], offer["currentVersion"], offer["body"]),
                         (NEXT_VERSION, "0.1.2", "Ny versjon med bedre speiling"), "offer")

            installing = driver.run_async(
                "const events = [];"
                "const channel = window.__ZORV__.register((message) => events.push(message.event));"
                "await window.__ZORV__.invoke('plugin:updater|download_and_install',"
                " { rid: args[0], onEvent: { __zorvChannel: channel } });"
                "return events;", offer["rid"], timeout=60)
            check("value" in installing, f"download_and_install failed: {installing}")
            events = installing["value"]
            check(events[0] == "Started" and events[-1] == "Finished" and "Progress" in events, f"progress: {events}")
            # The new folder took the old one's place; nothing else is left beside it.
            expect_equal(os.listdir(installed), ["zorv-files"], "the folder beside the program")

            pid = driver.program
            # The program image is replaced while WebDriver waits for the script: its answer may never come.
            with contextlib.suppress(Failure, OSError):
                driver.run_async("window.__ZORV__.invoke('plugin:process|restart'); return null;", timeout=5)
            # The restarted program's main page asks for updates by itself, saying which version it is.
            agents = wait_until("the restarted program's update check",
                                lambda: (lambda seen: seen if f"zorv-files-updater/{NEXT_VERSION}" in seen else None)(
                                    update_checks(base)), timeout=30)
            expect_equal(agents[0], "zorv-files-updater/0.1.2", "the first program's check")
            expect_equal(os.readlink(f"/proc/{pid}/exe"), os.path.realpath(program), "the restarted program's file")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    args = [os.path.abspath(arg) for arg in sys.argv[1:6]] + [int(sys.argv[6])]
    started = time.monotonic()
    with scratch_home():
        try:
            a_portable_copy_updates_itself_and_restarts_as_the_new_version(*args)
        except Exception as error:  # noqa: BLE001 - every failure ends the run with its text
            print(f"FAIL a_portable_copy_updates_itself_and_restarts_as_the_new_version: {error}", flush=True)
            sys.exit(1)
    print(f"ok   a_portable_copy_updates_itself_and_restarts_as_the_new_version "
          f"({time.monotonic() - started:.1f} s)", flush=True)


if __name__ == "__main__":
    main()
