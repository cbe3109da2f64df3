"""A keyring that restarts while the program runs (gnome-keyring restarted, KeePassXC closed and opened again), in
the real program with its windows, signed in against the devserver on the ports it was built with: after each
restart the same process reads its session (the page loaded anew), signs out, and signs in through the login card,
as a program started afresh does.

    xvfb-run -a scripts/with-keyring python3 keyring_restart_test.py BUILD/zorv-files"""
import os
import subprocess

from harness import (SOURCE_DIR, MainWindowPage, WebDriver, built_in_server_ports, check, expect_equal, main,
                     storage_server, wait_until)

USER = {"username": "demo", "email": "demo@zorv.test", "tier": "medlem", "is_platform_owner": False}


def restart_keyring():
    """Ends the keyring's daemon and starts it again, unlocked, on the same bus with the same entries."""
    subprocess.run([os.path.join(SOURCE_DIR, "scripts", "with-keyring"), "--restart"], check=True,
                   stdout=subprocess.DEVNULL, timeout=60)


def the_same_process_signs_in_again_after_a_restart(app):
    if built_in_server_ports(app) is None:
        print("skipped: needs a build against the devserver's loopback ports")
        return
    storage = os.path.join(os.environ["HOME"], "storage")
    os.makedirs(storage)
    with storage_server(app, storage):
        driver = WebDriver(app)
        try:
            page = MainWindowPage(driver)

            def reload_page():
                driver.call("POST", "/url", {"url": "zorv://localhost/"})

            def signed_in():
                return driver.run("return !!document.querySelector('.shell')")

            def answer(command):
                result = driver.invoke(command)
                check("value" in result, f"{command} was refused: {result}")
                return result["value"]

            page.login_card()
            page.sign_in("demo")
            wait_until("the signed-in page", signed_in)

            # A read first: the page, loaded anew, finds the session.
            restart_keyring()
            reload_page()
            wait_until("the signed-in page after the restart", signed_in)
            expect_equal(answer("load_session"), USER, "the session after the restart")

            # A removal first: signing out takes effect.
            restart_keyring()
            expect_equal(answer("logout"), None, "logout after the restart")
            expect_equal(answer("load_session"), None, "the session after signing out")
            reload_page()
            page.login_card()

            # A write first: the login card signs in.
            restart_keyring()
            page.sign_in("demo")
            wait_until("the signed-in page after signing in again", signed_in)
            expect_equal(answer("load_session"), USER, "the session after signing in again")
        finally:
            driver.close()


if __name__ == "__main__":
    main([the_same_process_signs_in_again_after_a_restart])
