"""What the two packages hold, as the package build made them: the .deb runs Debian's rclone (a dependency,
and a link where the program looks for its rclone) while the portable archive carries its own, with a launcher
and a README; both carry AppStream metainfo that appstreamcli accepts and icons in every size, transparent
around the drawing.

    python3 package_contents_test.py PACKAGES_DIR VERSION"""
import os
import re
import subprocess
import sys
import tarfile
import tempfile

ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
METAINFO = "share/metainfo/no.tessko.karvelid.metainfo.xml"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print(f"FAIL {message}", flush=True)


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


def field(control, name):
    """A field of a control file, its continuation lines joined."""
    found = re.search(rf"^{name}: (.*(?:\n .*)*)", control, re.MULTILINE)
    return found.group(1).replace("\n ", " ") if found else ""


def icons_and_metainfo(prefix, what):
    """The icons and the metainfo under `prefix` (the installed tree's /usr or the portable folder)."""
    for size in ICON_SIZES:
        icon = os.path.join(prefix, f"share/icons/hicolor/{size}x{size}/apps/zorv-files.png")
        if not os.path.isfile(icon):
            check(False, f"{what}: no {size} px icon")
            continue
        check(run("vipsheader", "-f", "width", icon).strip() == str(size), f"{what}: the {size} px icon's width")
        # The corner lies outside the drawing: a desktop shows its own background there.
        corner = run("vips", "getpoint", icon, "0", "0").split()
        check(len(corner) == 4 and corner[3] == "0", f"{what}: the {size} px icon's corner is {corner}, not clear")
    svg = os.path.join(prefix, "share/icons/hicolor/scalable/apps/zorv-files.svg")
    check(os.path.isfile(svg) and "<svg" in open(svg).read(), f"{what}: no scalable icon")
    metainfo = os.path.join(prefix, METAINFO)
    if not os.path.isfile(metainfo):
        check(False, f"{what}: no metainfo")
        return
    validated = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo],
                               capture_output=True, text=True)
    check(validated.returncode == 0, f"{what}: appstreamcli refuses the metainfo: {validated.stdout}")
    desktop = os.path.join(prefix, "share/applications/zorv-files.desktop")
    check(os.path.isfile(desktop) and "<launchable type=\"desktop-id\">zorv-files.desktop</launchable>"
          in open(metainfo).read(), f"{what}: the metainfo does not launch the desktop entry")


def the_deb_runs_debians_rclone(deb, version):
    control = run("dpkg-deb", "--field", deb)
    depends = [alternative.strip() for alternative in field(control, "Depends").split(",")]
    check(any(re.fullmatch(r"rclone( \(>= [0-9.]+\))?", entry) for entry in depends),
          f"the .deb does not depend on rclone: {depends}")
    recommends = field(control, "Recommends")
    for wanted in ("fuse3", "dbus-session-bus", "gnome-keyring", "pkexec", "fonts-noto-color-emoji"):
        check(wanted in recommends, f"the .deb does not recommend {wanted}: {recommends}")
    check(field(control, "Version") == version, "the .deb's version")

    with tempfile.TemporaryDirectory() as root:
        run("dpkg-deb", "--extract", deb, root)
        beside = os.path.join(root, "usr/lib/zorv-files/rclone")
        check(os.path.islink(beside) and os.readlink(beside) == "../../bin/rclone",
              "the program's rclone is not a link to Debian's /usr/bin/rclone")
        check(not os.path.exists(os.path.join(root, "usr/share/doc/zorv-files/copyright.rclone")),
              "the .deb carries the licences of an rclone it does not ship")
        check("rclone" not in open(os.path.join(root, "usr/share/doc/zorv-files/copyright")).read(),
              "the .deb's copyright speaks of an rclone it does not ship")
        icons_and_metainfo(os.path.join(root, "usr"), "the .deb")


def the_portable_archive_carries_its_own_rclone(archive):
    with tempfile.TemporaryDirectory() as root:
        with tarfile.open(archive) as packed:
            packed.extractall(root, filter="data")
        folder = os.path.join(root, "zorv-files")
        rclone = os.path.join(folder, "rclone")
        check(os.path.isfile(rclone) and not os.path.islink(rclone), "the portable archive has no rclone of its own")
        check(open(rclone, "rb").read(4) == b"\x7fELF", "the portable archive's rclone is not a program")
        # What a user runs, and reads, at the top of the folder; the program stays where the updater finds it.
        start = os.path.join(folder, "start")
        check(os.path.isfile(start) and os.access(start, os.X_OK) and open(start).readline() == "#!/bin/sh\n",
              "the portable archive has no launcher")
        check(open(os.path.join(folder, "zorv-files"), "rb").read(4) == b"\x7fELF",
              "the portable archive's program is not beside the launcher")
        readme = os.path.join(folder, "README")
        check(os.path.isfile(readme) and "./start" in open(readme).read()
              and "apt-get install libgtk-3-0 " in open(readme).read(),
              "the portable archive's README does not say how to start it and what it needs")
        icons_and_metainfo(folder, "the portable archive")


def main(packages, version):
    check(not [entry for entry in os.listdir(packages) if entry.startswith(".")],
          f"make-packages left its work in {packages}: {os.listdir(packages)}")
    the_deb_runs_debians_rclone(os.path.join(packages, f"zorv-files_{version}_amd64.deb"), version)
    the_portable_archive_carries_its_own_rclone(os.path.join(packages, f"zorv-files-{version}-linux-x86_64.tar.gz"))
    print(f"package contents: {len(failures)} checks failed" if failures else "package contents: every check passed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main(*sys.argv[1:3])
