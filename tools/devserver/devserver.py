#!/usr/bin/env python3
"""A local stand-in for the maker's servers, for the demo and the tests.

It serves the authentication server, the API server and the update host on loopback ports of their own (each
answers only its own paths, so a request sent to the wrong base URL fails as it would against the real servers):

  auth  POST /auth/login      {"email"|"username", "password", "remember_me"} -> tokens and the user
        POST /auth/refresh    {"refresh_token"} -> a new access token
  api   GET  /api/me/storage  (Authorization: Bearer ACCESS) -> the account's SFTP credentials
        POST /api/telemetry/error  an error report, accepted with or without a token
  updates  GET /updates/files/latest.json  the file latest.json of the --updates folder; 204 (no update) when
                                           there is none
           GET /updates/files/NAME         the file NAME of that folder (a package, say), streamed

There is one account (default: user name "demo", e-mail "demo@zorv.test", password "demo"). With --storage DIR
its storage is a real `rclone serve sftp` of DIR on a free loopback port, with a fresh password per run.

Every port also answers a control interface for tests:

  POST /_control/script    {"path": "/auth/login", "status": 429, "body": "...", "content_type": "...",
                            "delay_ms": 0, "times": 1}: the next `times` requests to `path` get this answer
                            (`body` is sent as it is, so it may be any text: non-JSON, members missing, ...);
                            with "declared_length": N the answer announces N bytes of body whatever it
                            sends, and with "hold_ms": M the connection then stays open M ms before it is
                            closed (a body cut short, or one that never ends); with "file": NAME the body
                            is that file of the --updates folder; with "unsized": true the answer has no
                            Content-Length and its end is the connection's; with "padding": N the body is
                            followed by N blanks (JSON white space: a body of any size that still reads); with
                            "drip_bytes_per_second": N the body goes out N bytes at a time, one piece a second
  GET  /_control/requests  every request received so far (control requests aside), oldest first:
                            {"server", "method", "path", "headers": [[name, value], ...], "body"}
  POST /_control/reset     forgets the scripts and the recorded requests

When ready it prints one line, `devserver auth=URL api=URL updates=URL`, and then runs until SIGTERM or SIGINT, or until
the process that started it is gone.
"""

import argparse
import http.server
import itertools
import json
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROUTES = {
    "auth": {("POST", "/auth/login"), ("POST", "/auth/refresh")},
    "api": {("GET", "/api/me/storage"), ("POST", "/api/telemetry/error")},
}
UPDATES_PREFIX = "/updates/files/"


class State:
    def __init__(self, args, storage):
        self.lock = threading.Lock()
        self.args = args
        self.storage = storage
        self.access_tokens = {}  # token -> expiry (seconds since the epoch)
        self.refresh_tokens = set()
        self.scripts = {}  # path -> list of scripted answers
        self.requests = []

    def issue_access_token(self):
        token = "acc-" + secrets.token_urlsafe(24)
        self.access_tokens[token] = time.time() + self.args.expires_in
        return token

    def access_token_valid(self, token):
        expiry = self.access_tokens.get(token)
        return expiry is not None and expiry > time.time()


def json_object(text):
    try:
        value = json.loads(text)
    except ValueError:
        return None
    return value if isinstance(value, dict) else None


def make_handler(role, state):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "zorv-devserver"

        def log_message(self, *args):
            pass

        def do_GET(self):
            self.handle_request("GET")

        def do_POST(self):
            self.handle_request("POST")

        def answer(self, status, body=b"", content_type="application/json", **sending):
            if isinstance(body, (dict, list)):
                body = json.dumps(body).encode()
            elif isinstance(body, str):
                body = body.encode()
            has_body = body or sending.get("padding")
            self.send_body(status, content_type if has_body else None, [body], len(body), **sending)

        def send_file(self, path, **sending):
            """Streams a file of the updates folder (a package may be large), or answers 404."""
            try:
                source = open(path, "rb")
            except OSError:
                return self.answer(404, {"error": "not found"})
            with source:
                size = os.fstat(source.fileno()).st_size
                content_type = "application/json" if path.endswith(".json") else "application/octet-stream"
                self.send_body(200, content_type, iter(lambda: source.read(1 << 20), b""), size, **sending)

        def send_body(self, status, content_type, pieces, size, declared_length=None, hold_ms=0,
                      unsized=False, padding=0, drip_bytes_per_second=0):
            """Sends the status, the headers and the body made of `pieces` (`size` bytes in all) and `padding`
            blanks, as fast as the connection takes it or dripped; a client that gives up ends it quietly."""
            self.send_response(status)
            if content_type:
                self.send_header("Content-Type", content_type)
            if unsized:
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                length = size + padding if declared_length is None else declared_length
                self.send_header("Content-Length", str(length))
            self.end_headers()

            def blanks():
                left = padding
                while left > 0:
                    yield b" " * min(left, 1 << 20)
                    left -= 1 << 20

            try:
                for piece in itertools.chain(pieces, blanks()):
                    if not drip_bytes_per_second:
                        self.wfile.write(piece)
                        continue
                    for start in range(0, len(piece), drip_bytes_per_second):
                        self.wfile.write(piece[start:start + drip_bytes_per_second])
                        self.wfile.flush()
                        time.sleep(1)
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True
                return
            if declared_length is not None:
                time.sleep(hold_ms / 1000)
                self.close_connection = True

        def updates_file(self, name):
            """The file `name` of the updates folder, never one outside it."""
            folder = state.args.updates
            if not folder or not name or "/" in name or name in (".", ".."):
                return None
            return os.path.join(folder, name)

        def handle_request(self, method):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
            path = self.path.split("?", 1)[0]
            if path.startswith("/_control/"):
                return self.control(method, path, body)

            with state.lock:
                state.requests.append({
                    "server": role,
                    "method": method,
                    "path": path,
                    "headers": [[name, value] for name, value in self.headers.items()],
                    "body": body,
                })
                queue = state.scripts.get(path)
                script = queue.pop(0) if queue else None
            if script is not None:
                time.sleep(script.get("delay_ms", 0) / 1000)
                sending = {key: script[key] for key in ("declared_length", "hold_ms", "unsized", "padding",
                                                        "drip_bytes_per_second") if key in script}
                if "file" in script:
                    return self.send_file(self.updates_file(script["file"]) or "", **sending)
                return self.answer(script.get("status", 200), script.get("body", ""),
                                   script.get("content_type", "application/json"), **sending)
            if role == "updates":
                return self.updates(method, path)
            if (method, path) not in ROUTES[role]:
                return self.answer(404, {"error": "not found"})
            handler = {
                "/auth/login": self.login,
                "/auth/refresh": self.refresh,
                "/api/me/storage": self.storage,
                "/api/telemetry/error": self.telemetry,
            }[path]
            handler(body)

        def login(self, body):
            request = json_object(body)
            if request is None:
                return self.answer(400, {"error": "bad request"})
            account = state.args
            password_ok = request.get("password") == account.password
            by_email = isinstance(request.get("email"), str) and request["email"].lower() == account.email.lower()
            by_name = request.get("username") == account.user
            if not (password_ok and (by_email or by_name)):
                return self.answer(401, {"error": "invalid credentials"})
            with state.lock:
                access = state.issue_access_token()
                refresh = "ref-" + secrets.token_urlsafe(24)
                state.refresh_tokens.add(refresh)
            self.answer(200, {
                "access_token": access,
                "refresh_token": refresh,
                "token_type": "bearer",
                "expires_in": account.expires_in,
                "user": {
                    "username": account.user,
                    "email": account.email,
                    "tier": account.tier,
                    "is_platform_owner": False,
                },
            })

        def refresh(self, body):
            request = json_object(body) or {}
            with state.lock:
                if request.get("refresh_token") not in state.refresh_tokens:
                    return self.answer(401, {"error": "invalid refresh token"})
                access = state.issue_access_token()
            self.answer(200, {"access_token": access, "expires_in": state.args.expires_in})

        def bearer_token(self):
            match = re.fullmatch(r"Bearer (.*)", self.headers.get("Authorization") or "")
            return match.group(1) if match else None

        def storage(self, _body):
            with state.lock:
                valid = state.access_token_valid(self.bearer_token())
            if not valid:
                return self.answer(401, {"error": "invalid token"})
            self.answer(200, state.storage)

        def telemetry(self, _body):
            self.answer(202)

        def updates(self, method, path):
            name = path[len(UPDATES_PREFIX):] if path.startswith(UPDATES_PREFIX) else ""
            file = self.updates_file(name)
            if method != "GET" or file is None:
                return self.answer(404, {"error": "not found"})
            if name == "latest.json" and not os.path.exists(file):
                return self.answer(204)
            self.send_file(file)

        def control(self, method, path, body):
            if method == "GET" and path == "/_control/requests":
                with state.lock:
                    return self.answer(200, list(state.requests))
            if method == "POST" and path == "/_control/reset":
                with state.lock:
                    state.scripts.clear()
                    state.requests.clear()
                return self.answer(200, {})
            if method == "POST" and path == "/_control/script":
                script = json_object(body)
                if script is None or not isinstance(script.get("path"), str):
                    return self.answer(400, {"error": "a script needs a path"})
                with state.lock:
                    state.scripts.setdefault(script["path"], []).extend([script] * int(script.get("times", 1)))
                return self.answer(200, {})
            self.answer(404, {"error": "unknown control request"})

    return Handler


def start_sftp(directory, scratch):
    """A real SFTP server for the demo account's storage: rclone serve sftp on a free loopback port."""
    user, password = "demo", secrets.token_urlsafe(18)
    config = os.path.join(scratch, "rclone.conf")
    open(config, "w").close()
    env = dict(os.environ, RCLONE_CONFIG=config, RCLONE_USER=user, RCLONE_PASS=password)
    child = subprocess.Popen(
        ["rclone", "serve", "sftp", "--addr", "127.0.0.1:0", "--dir-cache-time", "0s",
         "--cache-dir", os.path.join(scratch, "cache"), directory],
        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    deadline = time.time() + 30
    for line in child.stderr:
        match = re.search(r"SFTP server listening on 127\.0\.0\.1:(\d+)", line)
        if match:
            # Keep reading its log so the pipe never fills.
            threading.Thread(target=lambda: [None for _ in child.stderr], daemon=True).start()
            return child, {"host": "127.0.0.1", "port": int(match.group(1)), "username": user, "password": password}
        if time.time() > deadline:
            break
    child.kill()
    raise SystemExit("devserver: rclone serve sftp did not start")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--auth-port", type=int, default=0, help="port of the authentication server (0: free)")
    parser.add_argument("--api-port", type=int, default=0, help="port of the API server (0: free)")
    parser.add_argument("--updates-port", type=int, default=0, help="port of the update host (0: free)")
    parser.add_argument("--updates", metavar="DIR",
                        help="the update host's folder: latest.json and the packages it names")
    parser.add_argument("--storage", metavar="DIR", help="serve DIR over SFTP as the demo account's storage")
    parser.add_argument("--user", default="demo")
    parser.add_argument("--email", default="demo@zorv.test")
    parser.add_argument("--password", default="demo")
    parser.add_argument("--tier", default="medlem")
    parser.add_argument("--expires-in", type=int, default=900, help="access token lifetime in seconds")
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="zorv-devserver-")
    sftp = None
    if args.storage:
        os.makedirs(args.storage, exist_ok=True)
        sftp, storage = start_sftp(args.storage, scratch)
    else:
        # Credentials of a storage that does not exist: enough for a login, not for storage operations.
        storage = {"host": "127.0.0.1", "port": 1, "username": "demo", "password": "demo-storage-password"}

    state = State(args, storage)
    servers = {}
    try:
        for role, port in (("auth", args.auth_port), ("api", args.api_port), ("updates", args.updates_port)):
            server = http.server.ThreadingHTTPServer(("127.0.0.1", port), make_handler(role, state))
            server.daemon_threads = True
            threading.Thread(target=server.serve_forever, daemon=True).start()
            servers[role] = server
    except BaseException:
        # A port already taken must not leave the storage's SFTP server running with no one to stop it.
        if sftp is not None:
            sftp.kill()
            sftp.wait()
        shutil.rmtree(scratch, ignore_errors=True)
        raise

    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    signal.signal(signal.SIGINT, lambda *_: stopping.set())
    print("devserver auth=http://127.0.0.1:%d api=http://127.0.0.1:%d updates=http://127.0.0.1:%d" % (
        servers["auth"].server_address[1], servers["api"].server_address[1], servers["updates"].server_address[1]),
        flush=True)

    parent = os.getppid()
    while not stopping.wait(0.5):
        if os.getppid() != parent:
            break
    for server in servers.values():
        server.shutdown()
    if sftp is not None:
        sftp.terminate()
        try:
            sftp.wait(5)
        except subprocess.TimeoutExpired:
            sftp.kill()
    shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
