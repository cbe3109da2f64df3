"""What the end-to-end tests share: a scratch home for the program, WebKitWebDriver with a small client,
the tray menu over D-Bus, and the X server's view of the windows. Standard library only.

Every test runs under `xvfb-run -a dbus-run-session -- python3 TEST APP`, with its own display, session bus
and scratch folders, so tests can run side by side."""
import base64
import contextlib
import ctypes
import json
import os
import re
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
APP_NAME = "zorv-files"
SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def expect_equal(got, want, what):
    check(got == want, f"{what}: want {want!r}, got {got!r}")


def wait_until(what, probe, timeout=15.0, interval=0.05):
    """Polls `probe` until it returns something true and returns that; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(interval)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@contextlib.contextmanager
def scratch_home():
    """Points the program's data, profile and caches at a fresh folder."""
    root = tempfile.mkdtemp(prefix="zorv-e2e-")
    saved = dict(os.environ)
    try:
        for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                          ("XDG_CONFIG_HOME", "config"), ("USERPROFILE", "home"), ("TMPDIR", "tmp")):
            os.makedirs(os.path.join(root, sub), exist_ok=True)
            os.environ[name] = os.path.join(root, sub)
        tempfile.tempdir = None  # read TMPDIR anew: this test's own
        os.environ.pop("APPDATA", None)
        os.environ["NO_AT_BRIDGE"] = "1"  # no accessibility bus to start in a bare session
        yield root
    finally:
        os.environ.clear()
        os.environ.update(saved)
        tempfile.tempdir = None
        shutil.rmtree(root, ignore_errors=True)


def program_log_path():
    """Where the standard error of the programs a test started through WebKitWebDriver goes."""
    return os.path.join(os.path.dirname(os.environ["HOME"]), "program-stderr.log")


def program_log_tail(lines=40):
    with contextlib.suppress(OSError), open(program_log_path(), errors="replace") as log:
        return "".join(log.readlines()[-lines:])
    return ""


# --- The program as a plain process ------------------------------------------------------------------------

def start(app, env=None):
    return subprocess.Popen([app], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)


def ended(program, timeout=10):
    """Waits for the program's end: (exit status, standard error). It has ended when it is reaped and its
    windows are off the X server, which closes them only once it has seen the connection go."""
    try:
        _, errors = program.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        program.kill()
        program.communicate()
        raise
    windows_gone(program.pid, "the program")
    return program.returncode, errors


def stopped(process, what, timeout=10):
    """Ends a process this test started (a helper window, a program a failure left running) and waits until it is
    reaped and its windows are gone, so that nothing of it is on the screen when the next step looks."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    windows_gone(process.pid, what)


def expect_clean_exit(program):
    """The program ends by Avslutt as it should: status 0, and its tray icon's folder gone."""
    status, errors = ended(program)
    expect_equal(status, 0, f"exit status after Avslutt (standard error: {errors!r})")
    expect_equal(tray_icon_folders(), [], "tray icon folders left behind")


# --- WebKitWebDriver -------------------------------------------------------------------------------------

class WebDriver:
    """One WebKitWebDriver process and one session on the program it starts."""

    def __init__(self, app, args=("--automation",), session_timeout=20):
        reap_orphans_here()
        self.program = None
        self.port = free_port()
        # The program inherits the driver's standard error: kept beside the test's home, shown when it fails.
        with open(program_log_path(), "ab") as log:
            self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], stdout=subprocess.DEVNULL,
                                           stderr=log)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_until("WebKitWebDriver", self._driver_ready, timeout=10)
        capabilities = {"capabilities": {"alwaysMatch": {
            "browserName": APP_NAME,
            "webkitgtk:browserOptions": {"binary": app, "args": list(args)},
        }}}
        # Session creation waits for the program to allow automation: a time-out, not a hang, when it does not.
        try:
            self.session = self._request("POST", "/session", capabilities, timeout=session_timeout)["sessionId"]
        except BaseException:
            self._stop_driver_and_program()
            raise
        self.program = wait_until("the program", lambda: children_of(self.driver.pid), timeout=5)[0]

    def _driver_ready(self):
        try:
            self._request("GET", "/status", timeout=1, session=False)
            return True
        except (OSError, Failure):
            return False

    def _request(self, method, path, body=None, timeout=15, session=False):
        url = self.base + (f"/session/{self.session}" if session else "") + path
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(url, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            raise Failure(f"WebDriver {method} {path}: {error.code} {error.read()[:500]!r}") from None

    def call(self, method, path, body=None, timeout=15):
        return self._request(method, path, body, timeout=timeout, session=True)

    def run(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, body, *args, timeout=15):
        """Runs `body` (an async function's body) and returns what it returns; a rejection becomes
        {"rejected": value}."""
        script = ("const done = arguments[arguments.length - 1];"
                  f"(async (...args) => {{ {body} }})(...Array.from(arguments).slice(0, -1))"
                  ".then((value) => done({ value }), (error) => done({ rejected: error instanceof Error ?"
                  " error.message : error }));")
        result = self.call("POST", "/execute/async", {"script": script, "args": list(args)}, timeout=timeout)
        return result

    def invoke(self, command, args=None):
        """A call through the page's bridge: {"value": answer} or {"rejected": failure}."""
        return self.run_async("return await window.__ZORV__.invoke(args[0], args[1]);", command, args or {})

    def handles(self):
        return self.call("GET", "/window/handles")

    def switch_to(self, handle):
        self.call("POST", "/window", {"handle": handle})

    def window_with_label(self, label):
        """Switches to the window `label` once its page has drawn its title bar."""
        for handle in self.handles():
            self.switch_to(handle)
            if self.run("return window.__ZORV__ && window.__ZORV__.label;") == label:
                wait_until(f"the page of {label}", lambda: self.run("return !!document.querySelector('.titlebar')"))
                return handle
        raise Failure(f"no window shows the page of {label}")

    def find(self, css):
        return self.call("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def click(self, css):
        self.call("POST", f"/element/{self.find(css)}/click", {})

    def screenshot(self, path):
        with open(path, "wb") as out:
            out.write(base64.b64decode(self.call("GET", "/screenshot")))

    def close(self):
        """Ends the session and waits until the program is gone: reaped, and its windows off the screen, so the
        next test has the screen to itself. Ending the session ends the program; one that is still there after
        a while is killed."""
        with contextlib.suppress(Exception):
            self._request("DELETE", "", session=True, timeout=5)
        if self.program is not None:
            with contextlib.suppress(Failure):
                wait_until("the program to end", lambda: not alive(self.program), timeout=5)
        self._stop_driver_and_program()

    def _stop_driver_and_program(self):
        programs = set(children_of(self.driver.pid))
        if self.program is not None:
            programs.add(self.program)
        for program in programs:
            with contextlib.suppress(ProcessLookupError):
                os.kill(program, signal.SIGKILL)
        self.driver.terminate()
        with contextlib.suppress(subprocess.TimeoutExpired):
            self.driver.wait(5)
        if self.driver.poll() is None:
            self.driver.kill()
            self.driver.wait()
        # The driver reaps the program when it outlives it; otherwise the program came here as an orphan.
        for program in programs:
            gone(program, "the program")


# --- A signed-in program at the devserver -----------------------------------------------------------------
# The maker's servers on the ports the program was built for, the demo account's storage a real `rclone serve
# sftp` of a local folder, the session in the test's own keyring (run under scripts/with-keyring).

def built_in_server_ports(app):
    """The devserver ports the program was built to talk to (read from the CMake cache beside it), or None
    when its server addresses are not loopback ones."""
    ports = {}
    with contextlib.suppress(OSError), open(os.path.join(os.path.dirname(app), "CMakeCache.txt")) as cache:
        for line in cache:
            found = re.match(r"(ZORV_AUTH_BASE_URL|ZORV_API_BASE_URL):STRING=http://127\.0\.0\.1:(\d+)$",
                             line.strip())
            if found:
                ports[found.group(1)] = int(found.group(2))
    return (ports["ZORV_AUTH_BASE_URL"], ports["ZORV_API_BASE_URL"]) if len(ports) == 2 else None


@contextlib.contextmanager
def storage_server(app, storage):
    """The devserver on the ports `app` was built for, its demo account's storage the folder `storage`."""
    ports = built_in_server_ports(app)
    check(ports, f"{app} was not built for a devserver on loopback ports")
    with devserver(SOURCE_DIR, "--auth-port", str(ports[0]), "--api-port", str(ports[1]), "--storage", storage):
        yield


def zorv_invoke_of(app):
    """The zorv-invoke built beside the program."""
    return os.path.join(os.path.dirname(app), "tools", "zorv-invoke")


def zorv_invoke(app, command, args=None):
    """One command through the program's own dispatcher, with this process's data folder and keyring."""
    done = subprocess.run([zorv_invoke_of(app), command, json.dumps(args or {})], capture_output=True, text=True,
                          timeout=120)
    check(done.returncode == 0, f"zorv-invoke {command}: {done.stdout}{done.stderr}")
    return json.loads(done.stdout)


def signed_in_program(app):
    """Signs the demo account in and starts the program, whose main page then shows the application shell."""
    zorv_invoke(app, "zorv_login", {"identifier": "demo", "password": "demo"})
    driver = WebDriver(app)
    try:
        driver.window_with_label("main")
        wait_until("the application shell", lambda: driver.run("return !!document.querySelector('.shell')"))
    except BaseException:
        driver.close()
        raise
    return driver


def fuse_available():
    return os.path.exists("/dev/fuse") and any(os.path.exists(helper)
                                               for helper in ("/usr/bin/fusermount3", "/bin/fusermount3"))


def sign_in_and_mount(driver):
    """Signs the program in as the devserver's demo account and mounts its storage; the drive's folder."""
    driver.window_with_label("main")
    for command, args in (("zorv_login", {"identifier": "demo", "password": "demo"}),
                          ("mount_drive", {"reveal": False})):
        result = driver.invoke(command, args)
        check("value" in result, f"{command} was refused: {result}")
    return os.path.join(os.environ["ZORV_MOUNT_BASE"], "L")


# --- The pages, as a person uses them ----------------------------------------------------------------

MAIN_TITLE = "Zorv Files"
SETTINGS_TITLE = "Zorv Files – Innstillinger"


class PageWindow:
    """One window's page through WebKitWebDriver, with the real pointer and keyboard where a person's input
    matters. Making it switches the driver to the window; `use()` switches back to it later."""

    def __init__(self, driver, label, title):
        self.driver = driver
        self.title = title
        self.handle = driver.window_with_label(label)

    def use(self):
        self.driver.switch_to(self.handle)
        return self

    def texts(self, css):
        return self.driver.run("return [...document.querySelectorAll(arguments[0])]"
                               ".map((e) => e.textContent.replace(/\\s+/g, ' ').trim());", css)

    def wait_texts(self, css, want, timeout=30):
        seen = []
        try:
            wait_until(f"{css} to read {want}", lambda: seen.append(self.texts(css)) or seen[-1] == want,
                       timeout=timeout)
        except Failure as failure:
            raise Failure(f"{failure}; it reads {seen[-1] if seen else None}") from None

    def record(self, css):
        """From now on keeps every text that elements matching `css` show, so that a line shown only for a
        moment (a success line goes after 2.5 s) is not missed by a test that polls a busy machine."""
        self.driver.run("""
            const css = arguments[0];
            const seen = (window.__recordedTexts = []);
            window.__recorder?.disconnect();
            window.__recorder = new MutationObserver(() => {
                for (const element of document.querySelectorAll(css)) {
                    const text = element.textContent.replace(/\\s+/g, ' ').trim();
                    if (seen.at(-1) !== text) seen.push(text);
                }
            });
            window.__recorder.observe(document.body, { subtree: true, childList: true, characterData: true });
        """, css)

    def wait_recorded(self, want, timeout=30):
        """Waits until the texts kept since `record` hold `want`."""
        seen = []
        try:
            wait_until(f"a line reading {want!r}",
                       lambda: seen.append(self.driver.run("return window.__recordedTexts;")) or want in seen[-1],
                       timeout=timeout)
        except Failure as failure:
            raise Failure(f"{failure}; seen {seen[-1] if seen else None}") from None

    def click(self, css, text=None):
        """WebDriver's click on the element matching `css` (and reading `text`, when given)."""
        element = self.driver.run("return [...document.querySelectorAll(arguments[0])]"
                                  ".find((e) => arguments[1] === null || e.textContent.trim() === arguments[1]);",
                                  css, text)
        check(element, f"nothing matches {css} {text or ''}")
        self.driver.call("POST", f"/element/{element[ELEMENT]}/click", {})

    def type_into(self, css, text):
        element = self.driver.find(css)
        self.driver.call("POST", f"/element/{element}/clear", {})
        self.driver.call("POST", f"/element/{element}/value", {"text": text})

    def screen_point(self, css, text=None, dx=0.5):
        """Where on the screen the element is once it stays put (the same box two frames apart): `dx` of its
        width from its left edge, halfway down. What moves it later (a line that comes or goes above it) is the
        caller's to wait out first."""
        (window, _, _), = wait_until(f"the window {self.title}", lambda: visible_windows(self.title))
        left, top = window_position(window)
        box = wait_until(f"{css} {text or ''} to stay put", lambda: self.driver.run_async("""
            const box = () => {
                const e = [...document.querySelectorAll(args[0])]
                    .find((e) => args[1] === null || e.textContent.trim() === args[1]);
                if (!e) return null;
                const r = e.getBoundingClientRect();
                return [r.left, r.top, r.width, r.height];
            };
            const before = box();
            await new Promise((frame) => requestAnimationFrame(() => requestAnimationFrame(frame)));
            const after = box();
            return before && after && before.every((value, i) => value === after[i]) ? after : null;""",
            css, text).get("value"))
        return int(left + box[0] + box[2] * dx), int(top + box[1] + box[3] / 2)

    def frames_drawn(self):
        """Waits until the page has its fonts and has drawn two frames since now: what it shows is on screen."""
        self.use().driver.run_async(
            "await document.fonts.ready;"
            "await new Promise((frame) => requestAnimationFrame(() => requestAnimationFrame(frame)));")

    def shot(self, path):
        """The window as it is on screen, with whatever lies over it."""
        self.frames_drawn()
        (window, width, height), = visible_windows(self.title)
        left, top = window_position(window)
        subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{left}+{top}", "+repage", path],
                       check=True, timeout=20)


class MainWindowPage(PageWindow):
    """The main page."""

    def __init__(self, driver):
        super().__init__(driver, "main", MAIN_TITLE)

    def rows(self):
        return self.texts(".filelist .frow")

    def login_card(self):
        """Waits for the login card. The tests share one keyring: a session an earlier test left is ended first."""
        wait_until("the page to load its session",
                   lambda: self.driver.run("return !!document.querySelector('.login-card, .shell')"))
        if self.driver.run("return !!document.querySelector('.shell')"):
            self.driver.invoke("logout")
            self.driver.call("POST", "/url", {"url": "zorv://localhost/"})
        wait_until("the login card", lambda: self.texts(".login-btn") == ["Logg inn"])

    def sign_in(self, password):
        self.type_into(".login-input[autocomplete=username]", "demo")
        self.type_into(".login-input[type=password]", password)
        self.click(".login-btn")

    def settled(self):
        """Waits until no operation of the files view runs."""
        wait_until("the files view to be idle",
                   lambda: not self.driver.run("return document.querySelector('.card-head .ghost').disabled"))

    def rows_still(self):
        """Waits until the rows stay where they are: the files view idle, and no success line above the list
        (it goes 2.5 s after it came, and the rows move up a line with it)."""
        self.settled()
        wait_until("the success line above the rows to go", lambda: self.texts("p.ok") == [])

    def right_click_row(self, name):
        """Opens the context menu of the row `name` with the real pointer, once the rows stay where they are, and
        checks that the menu is that row's: the row the page got the right click on."""
        self.rows_still()
        x, y = self.screen_point(".frow .name", name)
        self.driver.run("""
            window.__rightClickedRow = undefined;
            document.addEventListener('contextmenu', (event) => {
                const label = event.target.closest?.('.frow')?.querySelector('.label');
                window.__rightClickedRow = label ? label.textContent : null;
            }, { capture: true, once: true });""")
        xdotool("mousemove", x, y)
        xdotool("click", 3)
        wait_until("the context menu", lambda: self.texts(".ctx-menu button"))
        expect_equal(self.driver.run("return window.__rightClickedRow"), name, "the row the context menu is for")


# --- The tray over D-Bus ---------------------------------------------------------------------------------

def gdbus(*args, timeout=10):
    return subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True, timeout=timeout,
                          check=True).stdout


def bus_names():
    listed = gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                   "org.freedesktop.DBus.ListNames")
    return re.findall(r"'([^']+)'", listed)


def name_owner(name):
    try:
        owner = gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                      "org.freedesktop.DBus.GetNameOwner", name)
    except subprocess.CalledProcessError:
        return None
    return re.search(r"'([^']+)'", owner).group(1)


class TrayIcon:
    """The program's tray icon, found as a tray host finds it: the StatusNotifierItem that its process named on
    the test's own session bus, where the program is the only one; its menu (com.canonical.dbusmenu) at the
    path the item's Menu property names. (Process ids seen by the bus daemon may belong to another pid
    namespace, so the item is found by its name, not by the program's process id.)"""
    ITEM_PATH = "/StatusNotifierItem"
    ITEM = "org.kde.StatusNotifierItem"

    def __init__(self, timeout=15, other_than=None):
        def items():
            for name in bus_names():
                if not name.startswith(self.ITEM + "-"):
                    continue
                owner = name_owner(name)
                found = owner not in (None, other_than) and self._layout(owner)
                if found:
                    return name, owner, found
            return None

        self.item_name, self.bus_name, self.items = wait_until("the tray icon on the session bus", items, timeout)

    def _call(self, owner, path, method, *args):
        return gdbus("--dest", owner, "--object-path", path, "--method", method, "--", *args)

    def _layout(self, owner):
        try:
            menu = re.search(r"objectpath '([^']+)'", self._call(owner, self.ITEM_PATH,
                             "org.freedesktop.DBus.Properties.Get", self.ITEM, "Menu")).group(1)
            layout = self._call(owner, menu, "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]")
        except subprocess.CalledProcessError:
            return None
        self.menu_path = menu
        return {label: int(item) for item, label in re.findall(r"\((\d+), \{[^}]*'label': <'([^']*)'>", layout)}

    def labels(self):
        return sorted(self.items)

    def shown(self):
        """Whether the item still offers its menu on the bus."""
        return self._layout(self.bus_name) is not None

    def click(self, label, ends_program=False):
        """Clicks an entry. An entry that ends the program may end it before the click's answer arrives."""
        try:
            self._call(self.bus_name, self.menu_path, "com.canonical.dbusmenu.Event", str(self.items[label]),
                       '"clicked"', "<int32 0>", "0")
        except subprocess.CalledProcessError:
            if not ends_program:
                raise

    def item(self, method, *args):
        """Calls one of the item's own methods, as a host does on a click: Activate, SecondaryActivate, …"""
        return self._call(self.bus_name, self.ITEM_PATH, f"{self.ITEM}.{method}", *map(str, args))

    def properties(self):
        return self._call(self.bus_name, self.ITEM_PATH, "org.freedesktop.DBus.Properties.GetAll", self.ITEM)


class TrayHost:
    """A desktop panel's StatusNotifierWatcher (tests/e2e/sni_watcher.cpp, named by ZORV_E2E_SNI_WATCHER), with
    the lines it writes. With `host` it has a panel that draws the items, so the program's icon is in a tray
    once it has registered and heard so: `wait_for_item` waits for that."""

    NAME = "org.kde.StatusNotifierWatcher"

    def __init__(self, host=True):
        binary = os.environ["ZORV_E2E_SNI_WATCHER"]
        self.process = subprocess.Popen([binary] + ([] if host else ["--no-host"]), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = Lines(self.process, "the watcher")
        self.put_aside = []
        expect_equal(self.line(), "ready", "the watcher's first line")
        self.owner = name_owner(self.NAME)

    def line(self, timeout=10):
        """The watcher's next line (lines put aside while waiting for another come first)."""
        return self.put_aside.pop(0) if self.put_aside else self.lines.next(timeout)

    def wait_for_item(self):
        """Waits until the program's item has registered, asked whether a host draws it and taken the answer
        in; the item's name."""
        registered = self.line()
        check(registered.startswith("registered "), f"the watcher's line: {registered!r}")
        asked = self.line()
        check(asked.startswith("host-asked "), f"the item did not ask for a host: {asked!r}")
        expect_equal(self.line(), asked.replace("asked", "heard"), "the watcher's line after its answer")
        return registered.removeprefix("registered ")

    def set_host(self, present):
        """A panel starts or ends while its watcher stays; returns once every item has heard of it. The lines
        that came meanwhile (an item that asks again) are kept for `line`."""
        self.process.stdin.write("host\n" if present else "no-host\n")
        self.process.stdin.flush()
        told = f"host-told {'true' if present else 'false'}"
        while (line := self.lines.next()) != told:
            self.put_aside.append(line)

    def stop(self):
        """Ends the watcher, and waits until the bus has let its name go: a watcher started next takes the name,
        and would find it taken while the bus has not yet seen this one's connection close."""
        stopped(self.process, "the watcher")
        wait_until("the bus to let the watcher's name go", lambda: name_owner(self.NAME) != self.owner)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


# --- The X server's view ---------------------------------------------------------------------------------

def visible_windows(name):
    """(id, width, height) of every mapped window titled exactly `name`."""
    return _visible_windows("--name", name)


def visible_windows_of_class(name):
    """(id, width, height) of every mapped window whose class is exactly `name`."""
    return _visible_windows("--class", name)


def _visible_windows(by, name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", by, f"^{re.escape(name)}$"],
                           capture_output=True, text=True).stdout.split()
    windows = []
    for window in found:
        geometry = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True, text=True).stdout
        size = re.search(r"Geometry: (\d+)x(\d+)", geometry)
        if size:
            windows.append((window, int(size.group(1)), int(size.group(2))))
    return windows


def popup_menus():
    """The ids of the menus shown on screen: mapped override-redirect windows that draw something (a GTK
    menu, such as the web view's own context menu)."""
    listed = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    menus = []
    for window in re.findall(r"^\s+(0x[0-9a-f]+) ", listed, re.MULTILINE):
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        size = re.search(r"Width: (\d+)\s+Height: (\d+)", info)
        if ("Map State: IsViewable" in info and "Override Redirect State: yes" in info
                and "Class: InputOutput" in info and size and int(size.group(1)) > 1 and int(size.group(2)) > 1):
            menus.append(window)
    return menus


def window_position(window):
    geometry = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True, text=True).stdout
    found = re.search(r"Position: (-?\d+),(-?\d+)", geometry)
    if not found:
        raise Failure(f"window {window} is gone")
    return int(found.group(1)), int(found.group(2))


TITLE_BAR = "#0d0f16"  # the title bar's colour: the page has drawn itself


def close_main_by_its_button():
    """Closes the main window as a person does, by the close button of its title bar, and waits until it is
    off the screen (hidden, or gone with the program)."""
    shown = wait_until("the main window", lambda: visible_windows(MAIN_TITLE))
    left, top = window_position(shown[0][0])
    wait_painted(left + 500, top + 15, TITLE_BAR)
    xdotool("mousemove", left + shown[0][1] - 23, top + 17)
    xdotool("click", 1)
    wait_until("the main window to go", lambda: not visible_windows(MAIN_TITLE))


def tray_icon_folders():
    """The folders the program made for its tray icon that are still there, in this test's own TMPDIR."""
    return sorted(name for name in os.listdir(os.environ["TMPDIR"]) if name.startswith("zorv-files-tray-"))


def screenshot(path):
    """The whole screen, as a person would see it."""
    subprocess.run(["import", "-window", "root", path], check=True, timeout=20)


def pixel(path, x, y):
    """The colour at (x, y) of a PNG, as "#rrggbb"."""
    text = subprocess.run(["convert", path, "-format", f"%[hex:p{{{x},{y}}}]", "info:"], capture_output=True,
                          text=True, check=True).stdout.strip()
    return "#" + text[:6].lower()


def children_of(parent):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            with contextlib.suppress(OSError), open(f"/proc/{entry}/stat") as stat:
                if int(stat.read().rsplit(") ", 1)[1].split()[1]) == parent:
                    found.append(int(entry))
    return found


def wait_painted(x, y, colour, timeout=10):
    """Waits until the screen shows `colour` at (x, y): the page has drawn itself."""
    shot = os.path.join(tempfile.gettempdir(), f"zorv-e2e-{os.getpid()}.png")
    try:
        wait_until(f"{colour} at ({x}, {y}) on screen", lambda: (screenshot(shot), pixel(shot, x, y))[1] == colour,
                   timeout=timeout, interval=0.1)
    finally:
        with contextlib.suppress(OSError):
            os.remove(shot)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(") ", 1)[1][0] != "Z"
    except OSError:
        return False


PR_SET_CHILD_SUBREAPER = 36


def reap_orphans_here():
    """Makes this process the one that orphans below it are given to, so that a program whose parent (the
    WebDriver) ended first is reaped here (by `gone`), not left to an init that may never reap it."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def gone(pid, what, timeout=60):
    """Waits until the process `pid`, which this test did not start itself (it has no Popen here), is reaped,
    by its parent or, as an orphan, here, and its windows are off the X server."""
    def reaped():
        with contextlib.suppress(ChildProcessError):
            os.waitpid(pid, os.WNOHANG)
        return not os.path.exists(f"/proc/{pid}")

    wait_until(f"{what} ({pid}) to be reaped", reaped, timeout=timeout)
    windows_gone(pid, what, timeout=timeout)


def windows_of(pid):
    """The windows on the X server, mapped or not, that the process `pid` named as its own (_NET_WM_PID)."""
    return subprocess.run(["xdotool", "search", "--pid", str(pid)], capture_output=True, text=True,
                          timeout=20).stdout.split()


def windows_gone(pid, what, timeout=60):
    """Waits until no window of the ended process `pid` is left: the X server destroys them once it has read the
    end of that client's connection, which on a busy machine comes well after the process has been reaped."""
    wait_until(f"the windows of {what} ({pid}) to go", lambda: not windows_of(pid), timeout=timeout)


def mapped_windows():
    """Every window mapped on the screen, as "id (name)": the top-level windows that are viewable."""
    listed = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True,
                            timeout=20).stdout
    shown = []
    for window, name in re.findall(r"^\s+(0x[0-9a-f]+) (.*?):? \(", listed, re.MULTILINE):
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, timeout=20).stdout
        if "Map State: IsViewable" in info:
            shown.append(f"{window} {name}")
    return shown


def screen_empty(timeout=60):
    """Waits until nothing is mapped on the screen: what an earlier test started has gone with its windows."""
    seen = []
    try:
        wait_until("the screen to be empty", lambda: seen.append(mapped_windows()) or not seen[-1], timeout=timeout)
    except Failure as failure:
        raise Failure(f"{failure}; it shows {seen[-1]}") from None


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=10)


def drag(points, pause=0.03, until=None, what="the drag to reach its target"):
    """Presses the primary button at the first point, moves through the others and releases at the last; with
    `until`, only once that holds (see `hold_until`)."""
    xdotool("mousemove", *points[0])
    xdotool("mousedown", 1)
    try:
        for point in points[1:]:
            time.sleep(pause)
            xdotool("mousemove", *point)
        if until is not None:
            hold_until(points[-1], until, what)
    finally:
        xdotool("mouseup", 1)


def hold_until(point, until, what, timeout=30):
    """Keeps the pressed pointer at `point` until `until()` holds (the target has answered the drag, the window
    has begun to move), stirring it by a pixel meanwhile as a hand does: what began after the last move (a drag
    or a move the page asked for) follows the pointer only from its next move on."""
    def stirred():
        xdotool("mousemove", point[0] + 1, point[1])
        xdotool("mousemove", *point)
        return until()

    wait_until(what, stirred, timeout=timeout, interval=0.1)


class Lines:
    """The lines a helper process writes to its standard output, each read with a bound. Read from the pipe
    itself: lines that came together wait here, not in a buffer that select() cannot see."""

    def __init__(self, process, what):
        self.process = process
        self.what = what
        self.selector = selectors.DefaultSelector()
        self.selector.register(process.stdout, selectors.EVENT_READ)
        self.pending = b""

    def next(self, timeout=30):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            check(self.selector.select(max(0, deadline - time.monotonic())), f"{self.what} said nothing")
            chunk = os.read(self.process.stdout.fileno(), 4096)
            check(chunk, f"{self.what} ended")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode().strip()

    def poll(self):
        """The next line if a whole one has come, else None; never waits."""
        while b"\n" not in self.pending and self.selector.select(0):
            chunk = os.read(self.process.stdout.fileno(), 4096)
            check(chunk, f"{self.what} ended")
            self.pending += chunk
        return self.next(0) if b"\n" in self.pending else None


@contextlib.contextmanager
def devserver(source_dir, *args):
    """tools/devserver started with `args` and stopped at the end; yields the URLs of its ready line
    ({"auth": …, "api": …, "updates": …})."""
    server = subprocess.Popen([sys.executable, os.path.join(source_dir, "tools/devserver/devserver.py"), *args],
                              stdout=subprocess.PIPE, text=True)
    try:
        ready = server.stdout.readline()
        check(ready.startswith("devserver "), f"the devserver did not start: {ready!r}")
        yield dict(re.findall(r"(\w+)=(\S+)", ready))
    finally:
        server.terminate()
        server.wait(10)


def artifact(name):
    """Where a test leaves a file to be looked at (a screenshot): ZORV_E2E_ARTIFACTS, else the temp folder."""
    folder = os.environ.get("ZORV_E2E_ARTIFACTS", tempfile.gettempdir())
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def main(tests):
    """Runs the named test functions with the program's path; exits non-zero on the first failure."""
    app = os.path.abspath(sys.argv[1])
    for test in tests:
        started = time.monotonic()
        with scratch_home():
            try:
                # A test begins on an empty screen: the windows of the one before have gone with their programs.
                screen_empty()
                test(app)
            except Exception as error:  # noqa: BLE001 - every failure ends the run with its text
                print(f"FAIL {test.__name__}: {error}", flush=True)
                if error.__context__ is not None and not error.__suppress_context__:
                    print(f"     while handling: {error.__context__}", flush=True)
                tail = program_log_tail()
                if tail:
                    print(f"--- the program's standard error, last lines:\n{tail}", flush=True)
                sys.exit(1)
        print(f"ok   {test.__name__} ({time.monotonic() - started:.1f} s)", flush=True)
