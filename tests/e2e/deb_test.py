"""The .deb as a user installs it: apt installs it on this machine, the installed program starts from its
launcher on PATH, signs in against tools/devserver, lists the storage through Debian's rclone (a dependency of
the package, linked beside the program) and makes a thumbnail through the picture module it ships; apt removes
it again, leaving nothing behind. Needs root (apt); exits 77 (skipped) without.

    xvfb-run -a scripts/with-keyring python3 deb_test.py PACKAGE SOURCE_DIR AUTH_PORT API_PORT"""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

from harness import WebDriver, check, devserver, expect_equal, scratch_home

APT = ["apt-get", "-o", "DPkg::Lock::Timeout=300", "--yes"]


def apt(*args):
    subprocess.run(APT + list(args), check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def the_installed_program_finds_its_rclone_and_resources(package, source_dir, auth_port, api_port):
    listed = subprocess.run(["dpkg-deb", "--contents", package], capture_output=True, text=True, check=True).stdout
    for path in ("./usr/lib/zorv-files/zorv-files", "./usr/lib/zorv-files/rclone",
                 "./usr/lib/zorv-files/zorv-image-codec.so",
                 "./usr/lib/zorv-files/resources/install-fuse.sh", "./usr/share/applications/zorv-files.desktop",
                 "./usr/share/icons/hicolor/256x256/apps/zorv-files.png", "./usr/bin/zorv-files -> "):
        check(path in listed, f"{path} is not in the package")
    # The program loads libcurl when it first speaks HTTP, so nothing in the package links it for
    # dpkg-shlibdeps to find.
    depends = subprocess.run(["dpkg-deb", "--field", package, "Depends"], capture_output=True, text=True,
                             check=True).stdout
    check("libcurl4 (>= " in depends, f"the package does not depend on libcurl4: {depends}")

    storage = tempfile.mkdtemp(prefix="zorv-deb-storage-")
    with open(os.path.join(storage, "fra-pakken.txt"), "w") as note:
        note.write("hei\n")
    shutil.copy(os.path.join(source_dir, "icons", "128x128.png"), os.path.join(storage, "ikon.png"))
    apt("install", os.path.abspath(package))
    try:
        expect_equal(open("/usr/lib/zorv-files/install-kind").read(), "deb\n", "the kind file")
        expect_equal(os.path.realpath("/usr/bin/zorv-files"), "/usr/lib/zorv-files/zorv-files", "the launcher")
        # The rclone the program runs is Debian's own, so Debian's fixes reach it.
        expect_equal(os.path.realpath("/usr/lib/zorv-files/rclone"), "/usr/bin/rclone", "the program's rclone")
        owner = subprocess.run(["dpkg-query", "--search", "/usr/bin/rclone"], capture_output=True, text=True,
                               check=True).stdout
        expect_equal(owner.split(":")[0], "rclone", "the package that holds /usr/bin/rclone")
        with devserver(source_dir, "--auth-port", auth_port, "--api-port", api_port, "--storage", storage), \
                contextlib.closing(WebDriver("/usr/bin/zorv-files")) as driver:
            driver.window_with_label("main")
            # The sign-in obscures the storage password with the rclone beside the program (Debian's, through
            # the link); the listing runs it.
            user = driver.invoke("zorv_login", {"identifier": "demo", "password": "demo"})
            check("value" in user, f"zorv_login failed: {user}")
            expect_equal(user["value"]["username"], "demo", "the signed-in user")
            entries = driver.invoke("list_remote", {"path": ""})
            check("value" in entries, f"list_remote failed: {entries}")
            expect_equal([entry["name"] for entry in entries["value"]], ["fra-pakken.txt", "ikon.png"],
                         "the storage's root")
            # The picture module is loaded from beside the installed program on the first thumbnail.
            picture = next(entry for entry in entries["value"] if entry["name"] == "ikon.png")
            thumb = driver.invoke("image_thumb", {"path": "ikon.png", "modTime": picture["mod_time"]})
            check("value" in thumb, f"image_thumb failed: {thumb}")
            check(thumb["value"].startswith("data:image/png;base64,"), f"thumbnail: {thumb['value'][:60]}")
    finally:
        apt("purge", "zorv-files")
    check(not os.path.exists("/usr/lib/zorv-files"), "the program's folder is left after purge")
    check(not os.path.lexists("/usr/bin/zorv-files"), "the launcher is left after purge")


def main():
    if os.geteuid() != 0:
        print("skipped: installing a package needs root")
        sys.exit(77)
    started = time.monotonic()
    with scratch_home():
        try:
            the_installed_program_finds_its_rclone_and_resources(*sys.argv[1:5])
        except Exception as error:  # noqa: BLE001 - every failure ends the run with its text
            print(f"FAIL the_installed_program_finds_its_rclone_and_resources: {error}", flush=True)
            sys.exit(1)
    print(f"ok   the_installed_program_finds_its_rclone_and_resources ({time.monotonic() - started:.1f} s)",
          flush=True)


if __name__ == "__main__":
    main()
