"""The settings page in the real program, signed in against the devserver with a real storage, keyring, rclone and
FUSE: the main page's settings button shows it; saving the source folder; connecting and disconnecting the drive
with the main page's pill following; logging out back to the main page's login card.

    xvfb-run -a scripts/with-keyring python3 settings_test.py BUILD/zorv-files SOURCE_DIR AUTH_PORT API_PORT"""
import os
import subprocess
import sys

from harness import (WebDriver, artifact, check, expect_equal, main, screenshot, visible_windows,
                     wait_until)

SETTINGS_TITLE = "Zorv Files – Innstillinger"
DEFAULT_EXCLUDES = ["target/**", "build/**", "node_modules/**", "dist/**", ".cache/**", ".git/**", ".svelte-kit/**",
                    "__pycache__/**", ".venv/**", "venv/**", ".next/**", ".DS_Store", "Thumbs.db"]


class Devserver:
    def __init__(self, source_dir, auth_port, api_port, storage):
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(source_dir, "tools/devserver/devserver.py"), "--auth-port", auth_port,
             "--api-port", api_port, "--storage", storage],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        check(self.process.stdout.readline().startswith("devserver "), "the devserver did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def text(driver, css):
    return driver.run(f"const e = document.querySelector({css!r}); return e && e.textContent.replace(/\\s+/g, ' ')"
                      ".trim();")


def type_into(driver, css, value):
    element = driver.find(css)
    driver.call("POST", f"/element/{element}/clear", {})
    driver.call("POST", f"/element/{element}/value", {"text": value})


def sign_in(driver):
    driver.window_with_label("main")
    wait_until("the login card", lambda: driver.run("return !!document.querySelector('.login-card')"))
    type_into(driver, ".login-input:not([type=password])", "demo")
    type_into(driver, ".login-input[type=password]", "demo")
    driver.click(".login-btn")
    wait_until("the signed-in page", lambda: driver.run("return !!document.querySelector('.settings-link')"))


def the_settings_flows(source_dir, auth_port, api_port):
    def settings_flows_end_to_end(app):
        home = os.environ["HOME"]
        storage = os.path.join(home, "storage")
        os.makedirs(storage)
        os.environ["ZORV_MOUNT_BASE"] = os.path.join(home, "drives")
        server = Devserver(source_dir, auth_port, api_port, storage)
        driver = WebDriver(app)
        try:
            sign_in(driver)
            expect_equal(visible_windows(SETTINGS_TITLE), [], "settings windows before the button")
            driver.click(".settings-link")
            wait_until("the settings window", lambda: visible_windows(SETTINGS_TITLE))
            driver.window_with_label("settings")

            # What the page loaded at start: the defaults, "Lagre" disabled.
            expect_equal(driver.run("return document.querySelector('#source').value"),
                         os.path.join(home, "Documents", "prosjekt"), "source folder at start")
            expect_equal(driver.run("return document.querySelector('#excludes').value").split("\n"), DEFAULT_EXCLUDES,
                         "rules at start")
            save = ".actions .btn:not(.ghost)"
            expect_equal(driver.run(f"return document.querySelector({save!r}).disabled"), True, "Lagre at start")
            driver.run("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));")
            screenshot(artifact("settings.png"))

            # Save a source folder: stored, and the main page told.
            folder = os.path.join(home, "kode")
            type_into(driver, "#source", folder)
            driver.click(save)
            wait_until("the saved note", lambda: text(driver, ".actions .ok") == "Lagret ✓")
            expect_equal(driver.invoke("get_settings")["value"]["source_dir"], folder, "stored source folder")
            wait_until("the saved note to go", lambda: text(driver, ".actions .ok") is None, timeout=5)

            # Connect the drive on real FUSE: the status line, the button, and the main page's pill.
            driver.click(".mountrow button")
            wait_until("the connect to end", lambda: text(driver, ".mountmsg") not in (None, "Kobler til …"),
                       timeout=60)
            expect_equal(text(driver, ".mountmsg"), "Tilkoblet som L:.", "status after connecting")
            expect_equal(text(driver, ".mountrow button"), "Koble fra L:", "mount button after connecting")
            check(os.path.ismount(os.path.join(home, "drives", "L")), "nothing is mounted at the drive's folder")
            screenshot(artifact("settings-connected.png"))
            driver.window_with_label("main")
            wait_until("the main page's drive pill", lambda: text(driver, ".mountpill") == "L: tilkoblet")

            driver.window_with_label("settings")
            driver.click(".mountrow button")
            wait_until("the disconnect", lambda: text(driver, ".mountmsg") == "Koblet fra.", timeout=90)
            expect_equal(text(driver, ".mountrow button"), "Koble til nå", "mount button after disconnecting")
            check(not os.path.ismount(os.path.join(home, "drives", "L")), "the drive is still mounted")
            driver.window_with_label("main")
            wait_until("the pill to go", lambda: text(driver, ".mountpill") is None)

            # Log out: the window hides and the main page shows its login card.
            driver.window_with_label("settings")
            driver.click(".logout")
            wait_until("the settings window to hide", lambda: not visible_windows(SETTINGS_TITLE))
            driver.window_with_label("main")
            wait_until("the login card", lambda: driver.run("return !!document.querySelector('.login-card')"))
            expect_equal(driver.invoke("load_session")["value"], None, "session after logging out")
        finally:
            driver.close()
            server.stop()
    return settings_flows_end_to_end


if __name__ == "__main__":
    main([the_settings_flows(*sys.argv[2:5])])
