"""The program signed in at the devserver: the maker's servers on the ports the program was built for, the demo
account's storage a real `rclone serve sftp` of a local folder, the session in the test's own keyring (run under
scripts/with-keyring). Used by the end-to-end tests of the views and by their benchmarks."""
import contextlib
import json
import os
import subprocess
import sys

from harness import WebDriver, check, wait_until

DEVSERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "devserver",
                         "devserver.py")


@contextlib.contextmanager
def devserver(storage, auth_port, api_port):
    server = subprocess.Popen([sys.executable, DEVSERVER, "--auth-port", str(auth_port), "--api-port",
                               str(api_port), "--storage", storage], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    try:
        line = server.stdout.readline()
        check(line.startswith("devserver "), f"the devserver did not start (ports {auth_port}, {api_port}): {line!r}")
        yield
    finally:
        server.terminate()
        server.wait(10)


def zorv_invoke(tool, command, args=None, env=None):
    """One command through the program's own dispatcher, with this process's data folder and keyring."""
    done = subprocess.run([tool, command, json.dumps(args or {})], capture_output=True, text=True, timeout=120,
                          env=env)
    check(done.returncode == 0, f"zorv-invoke {command}: {done.stdout}{done.stderr}")
    return json.loads(done.stdout)


def signed_in_program(app, tool):
    """Signs the demo account in and starts the program, whose main page then shows the application shell."""
    zorv_invoke(tool, "zorv_login", {"identifier": "demo", "password": "demo"})
    driver = WebDriver(app)
    try:
        driver.window_with_label("main")
        wait_until("the application shell", lambda: driver.run("return !!document.querySelector('.shell')"))
    except BaseException:
        driver.close()
        raise
    return driver
