"""The portable archive's launcher, `zorv-files/start`: on a minimal Debian 12, which lacks the program's libraries,
it names those that are missing and the apt-get line the README gives for them, and exits without starting the
program; on this machine, which has them all, it starts the program.

    python3 portable_launcher_test.py ARCHIVE SOURCE_DIR

The Debian 12 is a root made once with `debootstrap --variant=minbase bookworm` (a few minutes, about 200 MB) and
kept in $ZORV_DEBIAN12_BARE_ROOT, default ~/.cache/zorv-files/bookworm-minbase; ZORV_DEBIAN_MIRROR names another
mirror. Needs root, or sudo without a password (debootstrap, chroot). Exits 77 (skipped) only when the root is
still to be made and the mirror cannot be reached."""
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.request

# The program's exit status when it cannot start (no display among the reasons).
START_FAILED = 101

failures = []


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        failures.append(message)
        print(f"FAIL {message}", flush=True)


def as_root(command):
    return command if os.geteuid() == 0 else ["sudo", "-n", *command]


def readme_packages(source_dir):
    """The Debian 12 packages the README says the portable archive needs."""
    readme = open(os.path.join(source_dir, "README.md")).read()
    found = re.search(r"needs\s+these\s+Debian\s+12\s+packages\s+installed:\s+`([^`]+)`", readme)
    if not found:
        raise AssertionError("the README names no Debian 12 packages for the portable archive")
    return found.group(1).split()


def bare_debian12():
    """A minimal Debian 12 root, made on the first run and kept; several trees' runs may ask at once."""
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    root = os.environ.get("ZORV_DEBIAN12_BARE_ROOT") or os.path.join(cache, "zorv-files", "bookworm-minbase")
    mirror = os.environ.get("ZORV_DEBIAN_MIRROR", "http://deb.debian.org/debian")
    os.makedirs(os.path.dirname(root), exist_ok=True)
    with open(root + ".lock", "w") as lock:
        # Another run making the root holds the lock for as long as debootstrap takes.
        deadline = time.monotonic() + 900
        while True:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise AssertionError(f"another run has been making {root} for 15 minutes")
                time.sleep(1)
        if os.path.isdir(root):
            return root
        try:
            urllib.request.urlopen(f"{mirror}/dists/bookworm/InRelease", timeout=60).close()
        except OSError as error:
            raise Skip(f"the Debian mirror {mirror} cannot be reached ({error}), so no Debian 12 root can be made")
        print(f"making a minimal Debian 12 in {root} (once)", flush=True)
        # Made under another name and renamed when whole: a root that exists is complete.
        partial = root + ".partial"
        subprocess.run(as_root(["rm", "-rf", partial]), check=True)
        with open(root + ".log", "w") as log:
            made = subprocess.run(as_root(["debootstrap", "--variant=minbase", "bookworm", partial, mirror]),
                                  stdout=log, stderr=subprocess.STDOUT)
        if made.returncode != 0:
            tail = open(root + ".log").read()[-2000:]
            raise AssertionError(f"debootstrap failed ({made.returncode}), log {root}.log:\n{tail}")
        os.rename(partial, root)
        return root


def needed_here(program_dir):
    """Every library the program, its picture module and libcurl (which it loads when it first speaks HTTP) need,
    as this machine finds them: {name: path}, and the names the program and the module link directly."""
    libcurl = re.search(r"libcurl\.so\.4 \(.*\) => (\S+)", subprocess.run(
        ["/sbin/ldconfig", "-p"], capture_output=True, text=True, check=True).stdout).group(1)
    files = [os.path.join(program_dir, "zorv-files"), os.path.join(program_dir, "zorv-image-codec.so"), libcurl]
    needed = {"libcurl.so.4": libcurl}
    for file in files:
        listed = subprocess.run(["ldd", file], capture_output=True, text=True, check=True).stdout
        needed.update(re.findall(r"^\s*(\S+) => (/\S+)", listed, re.MULTILINE))
    direct = {"libcurl.so.4"}
    for file in files[:2]:
        dynamic = subprocess.run(["objdump", "-p", file], capture_output=True, text=True, check=True).stdout
        direct.update(re.findall(r"^\s*NEEDED\s+(\S+)", dynamic, re.MULTILINE))
    return needed, direct


def unpack(archive, place):
    """The archive unpacked in `place`; whether it has the launcher."""
    with tarfile.open(archive) as packed:
        packed.extractall(place, filter="data")
    start = os.path.join(place, "zorv-files", "start")
    check(os.access(start, os.X_OK), "the archive has no launcher zorv-files/start")
    return os.access(start, os.X_OK)


def on_a_bare_debian12_it_names_what_is_missing(archive, source_dir, root):
    place = tempfile.mkdtemp(prefix="zorv-launcher-", dir=os.path.join(root, "tmp"))
    try:
        if not unpack(archive, place):
            return
        inside = "/" + os.path.relpath(place, root)
        ran = subprocess.run(as_root(["chroot", root, "env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                      "HOME=/root", "LANG=C.UTF-8", f"{inside}/zorv-files/start"]),
                             capture_output=True, text=True, timeout=120)
        said = ran.stdout + ran.stderr
        print(said, end="", flush=True)
        check(ran.returncode == 127, f"the launcher's exit status on a bare Debian 12: {ran.returncode}")
        check("error while loading shared libraries" not in said, "the launcher started the program")

        named = re.search(r"lacks libraries the program needs: (.*)", said)
        named = set(named.group(1).split()) if named else set()
        needed, direct = needed_here(os.path.join(place, "zorv-files"))
        missing = {name for name, path in needed.items() if not os.path.exists(root + path)}
        check(missing and direct & missing <= named,
              f"libraries linked directly and missing that the launcher does not name: {(direct & missing) - named}")
        check(named <= missing, f"the launcher names libraries the system has: {named - missing}")
        for name in ("libbrotlidec.so.1", "libvips.so.42", "libcurl.so.4"):
            check(name in named, f"the launcher does not name {name}")

        line = f"apt-get install {' '.join(readme_packages(source_dir))}"
        check(re.search(rf"^\s*{re.escape(line)}$", said, re.MULTILINE),
              f"the launcher does not give the README's install line ({line})")
    finally:
        shutil.rmtree(place, ignore_errors=True)


def here_it_starts_the_program(archive):
    with tempfile.TemporaryDirectory(prefix="zorv-launcher-") as place:
        if not unpack(archive, place):
            return
        os.makedirs(os.path.join(place, "home"))
        # No display: the program itself starts and ends with its own status for a start that fails.
        environment = {name: value for name, value in os.environ.items()
                       if name not in ("DISPLAY", "WAYLAND_DISPLAY", "APPDATA", "XDG_DATA_HOME")}
        environment["HOME"] = os.path.join(place, "home")
        ran = subprocess.run([os.path.join(place, "zorv-files", "start")], env=environment, capture_output=True,
                             text=True, timeout=120)
        said = ran.stdout + ran.stderr
        check(ran.returncode == START_FAILED and "lacks libraries" not in said,
              f"the launcher did not start the program here (exit status {ran.returncode}): {said}")


def main(archive, source_dir):
    archive, source_dir = os.path.abspath(archive), os.path.abspath(source_dir)
    here_it_starts_the_program(archive)
    try:
        root = bare_debian12()
    except Skip as reason:
        print(f"skipped: {reason}", flush=True)
        sys.exit(1 if failures else 77)
    on_a_bare_debian12_it_names_what_is_missing(archive, source_dir, root)
    print(f"portable launcher: {len(failures)} checks failed" if failures else
          "portable launcher: every check passed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main(*sys.argv[1:3])
