"""The program signed in at the devserver: the maker's servers on the ports the program was built for, the demo
account's storage a real `rclone serve sftp` of a local folder, the session in the test's own keyring (run under
scripts/with-keyring). Used by the end-to-end tests of the views and by their benchmarks."""
import contextlib
import json
import os
import subprocess

from harness import SOURCE_DIR, WebDriver, built_in_server_ports, check, devserver, wait_until


def zorv_invoke_of(app):
    """The zorv-invoke built beside the program."""
    return os.path.join(os.path.dirname(app), "tools", "zorv-invoke")


def zorv_invoke(app, command, args=None):
    """One command through the program's own dispatcher, with this process's data folder and keyring."""
    done = subprocess.run([zorv_invoke_of(app), command, json.dumps(args or {})], capture_output=True, text=True,
                          timeout=120)
    check(done.returncode == 0, f"zorv-invoke {command}: {done.stdout}{done.stderr}")
    return json.loads(done.stdout)


@contextlib.contextmanager
def storage_server(app, storage):
    """The devserver on the ports `app` was built for, its demo account's storage the folder `storage`."""
    ports = built_in_server_ports(app)
    check(ports, f"{app} was not built for a devserver on loopback ports")
    with devserver(SOURCE_DIR, "--auth-port", str(ports[0]), "--api-port", str(ports[1]), "--storage", storage):
        yield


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
