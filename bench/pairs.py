"""The program side by side with its peers, whole processes, in one alternating run.

Each pair runs one of the program's commands (through zorv-invoke, the desktop program for the start-up and the
idle memory) and its peer: bare rclone with exactly the argument vector and the environment the program's rclone
child got (read from the child's execve, traced with strace on a first run), plus vipsthumbnail for the
thumbnails. The two take turns, the one that goes first changing every round, each after the same untimed
preparation, so that warm caches and a busy machine fall on both alike. It prints, per pair, min/median/max of
both and the ratio of the medians (program / peer), and per goal whether it is met.

Run it through scripts/bench, which builds the tree and gives it a keyring and a display of its own:

    scripts/bench [--runs N] [--only REGEX] [--list]

The storage is the devserver's (tools/devserver, a real `rclone serve sftp` on loopback), signed in through
zorv-invoke like a user. Its files are made once and kept in BUILD/bench-data (about 2.2 GiB, 120,000 files).
"""
import argparse
import contextlib
import ctypes
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES_VERSION = "1"
LISTING_SIZES = (1_000, 10_000, 100_000)
PICTURES = {  # name in the storage -> (how it is made, vipsthumbnail's output format)
    "photo-24mp.jpg": "jpeg",
    "scan-16bit.png": "png16",
    "photo.webp": "webp",
    "animation-40.gif": "gif",
}
GIB = 1 << 30
MIRROR_SOURCES = {"speil-10k": (10_000, 1024), "speil-1k": (1_000, 8 * 1024)}  # files, bytes each


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(args, **kwargs):
    return subprocess.run(args, check=True, **kwargs)


# --- processes ----------------------------------------------------------------------------------------------

class Process:
    """One timed run of a whole process: wall time from start to reaped, its CPU time and peak memory (the
    process's or, through wait4, the largest of it and the children it reaped)."""

    def __init__(self, wall, cpu, maxrss_kib, status):
        self.wall, self.cpu, self.maxrss_kib, self.status = wall, cpu, maxrss_kib, status


def timed(argv, env=None, read_output=False):
    """With read_output, the process writes its standard output into a pipe that is read as it comes (and
    thrown away), as the program reads its rclone child's; otherwise into /dev/null."""
    devnull = os.open(os.devnull, os.O_RDWR)
    reader = writer = None
    try:
        if read_output:
            reader, writer = os.pipe()
        actions = [(os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull if writer is None else writer, 1),
                   (os.POSIX_SPAWN_DUP2, devnull, 2)]
        if reader is not None:
            actions.append((os.POSIX_SPAWN_CLOSE, reader))
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, env if env is not None else os.environ, file_actions=actions)
        if reader is not None:
            os.close(writer)
            writer = None
            while os.read(reader, 1 << 20):
                pass
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    finally:
        for fd in (devnull, reader, writer):
            if fd is not None:
                os.close(fd)
    return Process(wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, os.waitstatus_to_exitcode(status))


_libc = ctypes.CDLL(None, use_errno=True)
_libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
PTRACE_TRACEME, PTRACE_CONT, PTRACE_SETOPTIONS = 0, 7, 0x4200
PTRACE_O_TRACEEXIT, PTRACE_EVENT_EXIT = 0x40, 6


def own_peak_kib(argv, env):
    """The peak resident memory (VmHWM) of the process itself, its children left out: read when it stops at
    its exit under ptrace, while its memory is still there."""
    pid = os.fork()
    if pid == 0:
        try:
            devnull = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(devnull, fd)
            _libc.ptrace(PTRACE_TRACEME, 0, None, None)
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    peak = None
    _, status = os.waitpid(pid, 0)  # stopped at its exec
    _libc.ptrace(PTRACE_SETOPTIONS, pid, None, ctypes.c_void_p(PTRACE_O_TRACEEXIT))
    _libc.ptrace(PTRACE_CONT, pid, None, None)
    while True:
        _, status = os.waitpid(pid, 0)
        if os.WIFEXITED(status) or os.WIFSIGNALED(status):
            return peak
        deliver = 0
        if status >> 8 == (signal.SIGTRAP | (PTRACE_EVENT_EXIT << 8)):
            with open(f"/proc/{pid}/status") as proc_status:
                peak = int(re.search(r"VmHWM:\s+(\d+)", proc_status.read()).group(1))
        elif os.WIFSTOPPED(status) and os.WSTOPSIG(status) != signal.SIGTRAP:
            deliver = os.WSTOPSIG(status)
        _libc.ptrace(PTRACE_CONT, pid, None, ctypes.c_void_p(deliver))


def traced_rclone_calls(argv, env, stdin_text=None):
    """Runs the program once under strace and gives every rclone it started: (argv, environment)."""
    with tempfile.NamedTemporaryFile(prefix="zorv-bench-strace-") as trace:
        run(["strace", "-f", "-qq", "-e", "trace=execve", "-e", "signal=none", "-v", "-xx", "-s", "1000000",
             "-o", trace.name, *argv], env=env, input=stdin_text, text=True, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        text = open(trace.name, encoding="ascii").read()
    calls = []
    for line in text.splitlines():
        found = re.match(r'\d+ +execve\("([^"]*)", \[(.*?)\], \[(.*?)\]\) = 0$', line)
        if not found:
            continue
        decode = lambda hexed: bytes.fromhex(hexed.replace("\\x", "")).decode("utf-8", "surrogateescape")
        program = decode(found.group(1))
        if os.path.basename(program) != "rclone":
            continue
        args = [decode(s) for s in re.findall(r'"([^"]*)"', found.group(2))]
        environment = dict(decode(s).split("=", 1) for s in re.findall(r'"([^"]*)"', found.group(3)))
        calls.append(([program, *args[1:]], environment))
    return calls


# --- the table ----------------------------------------------------------------------------------------------

class Pair:
    """A case: the program's run and its peer's, each a callable that returns its Process, with an untimed
    preparation before every run of either."""

    def __init__(self, name, program, peer, peer_name, prepare=lambda: None, runs=None, goal=None,
                 unit="ms", scale=1000.0):
        self.name, self.program, self.peer, self.peer_name = name, program, peer, peer_name
        self.prepare, self.runs, self.goal, self.unit, self.scale = prepare, runs, goal, unit, scale
        self.program_values, self.peer_values, self.notes = [], [], []


def measure(pair, runs):
    # One untimed round first: disk caches, the server's first connection.
    for side in (pair.program, pair.peer):
        pair.prepare()
        side()
    for round_number in range(pair.runs or runs):
        sides = [(pair.program, pair.program_values), (pair.peer, pair.peer_values)]
        if round_number % 2:
            sides.reverse()
        for side, values in sides:
            pair.prepare()
            values.append(side())


def spread(values, scale):
    ordered = sorted(v * scale for v in values)
    return ordered[0], statistics.median(ordered), ordered[-1]


def print_table(pairs):
    print()
    header = f"{'case':<34} {'program min/median/max':>26} {'peer min/median/max':>26}  {'ratio':>6}  peer"
    print(header)
    print("-" * len(header))
    for pair in pairs:
        if not pair.program_values:
            print(f"{pair.name:<34} {'(skipped: ' + '; '.join(pair.notes) + ')'}")
            continue
        p = spread(pair.program_values, pair.scale)
        q = spread(pair.peer_values, pair.scale)
        ratio = p[1] / q[1]
        fmt = lambda t: f"{t[0]:.0f}/{t[1]:.0f}/{t[2]:.0f} {pair.unit}" if t[1] >= 100 else \
            f"{t[0]:.1f}/{t[1]:.1f}/{t[2]:.1f} {pair.unit}"
        verdict = ""
        if pair.goal is not None:
            verdict = f"  goal ≤ {pair.goal:.2f}: {'met' if ratio <= pair.goal else 'NOT MET'}"
        print(f"{pair.name:<34} {fmt(p):>26} {fmt(q):>26}  {ratio:6.3f}  {pair.peer_name}{verdict}")
        if pair.unit == "s" and len(pair.program_values) == len(pair.peer_values) > 2:
            # Both sides of a round run back to back: the spread of the rounds' own ratios shows how far the
            # machine's load moved a long transfer's ratio between rounds.
            rounds = sorted(a / b for a, b in zip(pair.program_values, pair.peer_values))
            print(f"{'':<36}ratio of each round: median {statistics.median(rounds):.3f} "
                  f"(min {rounds[0]:.3f}, max {rounds[-1]:.3f})")
        for note in pair.notes:
            print(f"{'':<36}{note}")


# --- fixtures -----------------------------------------------------------------------------------------------

def make_pictures(folder):
    os.makedirs(folder, exist_ok=True)
    work = tempfile.mkdtemp(prefix="zorv-bench-pictures-")
    try:
        def photo(width, height, out):
            # Smooth structure with a little grain: about as hard to decode as a photograph.
            bands = []
            for i in range(3):
                band = f"{work}/band{i}.v"
                run(["vips", "perlin", f"{work}/perlin.v", str(width), str(height), "--cell-size",
                     str(180 + 70 * i), "--seed", str(i + 1)])
                run(["vips", "linear", f"{work}/perlin.v", band, "110", "128"])
                bands.append(band)
            run(["vips", "bandjoin", " ".join(bands), f"{work}/joined.v"])
            run(["vips", "gaussnoise", f"{work}/noise.v", str(width), str(height), "--sigma", "6"])
            run(["vips", "add", f"{work}/joined.v", f"{work}/noise.v", out])

        photo(6000, 4000, f"{work}/photo.v")
        run(["vips", "cast", f"{work}/photo.v", f"{work}/photo8.v", "uchar"])
        run(["vips", "jpegsave", f"{work}/photo8.v", f"{folder}/photo-24mp.jpg", "--Q", "90"])
        run(["vips", "extract_area", f"{work}/photo8.v", f"{work}/crop.v", "0", "0", "4000", "3000"])
        run(["vips", "webpsave", f"{work}/crop.v", f"{folder}/photo.webp", "--Q", "80"])
        run(["vips", "extract_area", f"{work}/photo.v", f"{work}/crop16.v", "0", "0", "4000", "3000"])
        run(["vips", "linear", f"{work}/crop16.v", f"{work}/wide.v", "256", "0"])
        run(["vips", "cast", f"{work}/wide.v", f"{work}/ushort.v", "ushort"])
        run(["vips", "copy", f"{work}/ushort.v", f"{folder}/scan-16bit.png", "--interpretation", "rgb16"])
        frames = [f"plasma:gray{10 + i}-gray{50 + i}" for i in range(40)]
        run(["convert", "-seed", "7", "-size", "800x600", *frames, "-delay", "8", "-loop", "0",
             f"{folder}/animation-40.gif"])
    finally:
        shutil.rmtree(work, ignore_errors=True)


def make_fixtures(data):
    """The storage's and the local files, made once per build folder."""
    stamp = os.path.join(data, f"made-{FIXTURES_VERSION}")
    if os.path.exists(stamp):
        return
    log(f"bench: making the fixtures in {data} (once)")
    shutil.rmtree(data, ignore_errors=True)
    storage, local = os.path.join(data, "storage"), os.path.join(data, "local")
    stems = ("IMG_", "img_", "Dokument ", "ærlig-", "Øvelse ", "åker_", "Zebra", "a")
    for size in LISTING_SIZES:
        folder = os.path.join(storage, f"liste-{size // 1000}k")
        os.makedirs(folder)
        for i in range(size):
            name = f"{stems[i % 8]}{i // 2:06d}" + ("" if i % 20 == 0 else ".jpg")
            path = os.path.join(folder, name)
            if i % 20 == 0:
                os.mkdir(path)
            else:
                with open(path, "wb") as f:
                    f.write(b"x" * (i % 97))
    make_pictures(os.path.join(storage, "Bilder"))
    os.makedirs(local)
    run(["head", "-c", str(GIB), "/dev/urandom"], stdout=open(os.path.join(local, "1g.bin"), "wb"))
    os.makedirs(os.path.join(storage, "stor"))
    os.link(os.path.join(local, "1g.bin"), os.path.join(storage, "stor", "1g.bin"))
    for name, (files, size) in MIRROR_SOURCES.items():
        for i in range(files):
            folder = os.path.join(local, name, f"mappe-{i % 50}")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"fil-{i}.txt"), "wb") as f:
                f.write(os.urandom(size))
    open(stamp, "w").close()


# --- the program --------------------------------------------------------------------------------------------

class Bench:
    def __init__(self, build, scratch):
        self.build = build
        self.invoke = os.path.join(build, "tools", "zorv-invoke")
        self.scratch = scratch
        self.data = os.path.join(build, "bench-data")
        self.storage = os.path.join(self.data, "storage")
        self.local = os.path.join(self.data, "local")
        self.env = dict(os.environ, APPDATA=os.path.join(scratch, "appdata"), COMPUTERNAME="BENK",
                        ZORV_MOUNT_BASE=os.path.join(scratch, "drives"))
        for name in [n for n in self.env if n.startswith("RCLONE_") or n == "ZORV_RCLONE_DIR"]:
            del self.env[name]
        self.devserver = None

    def start_devserver(self):
        cache = open(os.path.join(self.build, "CMakeCache.txt")).read()
        ports = [re.search(rf"^{name}:STRING=http://127\.0\.0\.1:(\d+)$", cache, re.M)
                 for name in ("ZORV_AUTH_BASE_URL", "ZORV_API_BASE_URL")]
        if not all(ports):
            raise SystemExit("bench: this build's server URLs are not a loopback devserver's; configure it with "
                             "-DZORV_AUTH_BASE_URL=http://127.0.0.1:P1 -DZORV_API_BASE_URL=http://127.0.0.1:P2")
        out = open(os.path.join(self.scratch, "devserver.out"), "w+")
        self.devserver = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tools", "devserver", "devserver.py"), "--auth-port",
             ports[0].group(1), "--api-port", ports[1].group(1), "--storage", self.storage],
            stdout=out, stderr=subprocess.STDOUT)
        for _ in range(300):
            out.seek(0)
            said = out.read()
            if said.startswith("devserver "):
                break
            if self.devserver.poll() is not None:
                raise SystemExit("bench: the devserver did not start: " + said)
            time.sleep(0.1)
        else:
            raise SystemExit("bench: the devserver did not start within 30 s")
        self.command("zorv_login", {"identifier": "demo", "password": "demo"})

    def stop(self):
        if self.devserver:
            self.devserver.terminate()
            self.devserver.wait(10)

    def argv(self, command, args=None):
        return [self.invoke, command] + ([json.dumps(args)] if args is not None else [])

    def command(self, command, args=None):
        done = subprocess.run(self.argv(command, args), env=self.env, capture_output=True, text=True)
        if done.returncode != 0:
            raise SystemExit(f"bench: zorv-invoke {command} failed: {done.stdout}{done.stderr}")
        return json.loads(done.stdout)

    def program(self, command, args=None):
        argv = self.argv(command, args)

        def side():
            ran = timed(argv, self.env)
            if ran.status != 0:
                raise SystemExit(f"bench: zorv-invoke {command} {args} exited {ran.status}")
            return ran
        return side

    def rclone_calls(self, command, args=None, stdin_text=None):
        """The argument vector and environment of every rclone that the command runs, in order."""
        argv = [self.invoke, "--stdin"] if stdin_text else self.argv(command, args)
        return traced_rclone_calls(argv, self.env, stdin_text)

    def rclone_of(self, command, args=None, stdin_text=None):
        """The argument vector and environment of the one rclone that the command runs."""
        calls = self.rclone_calls(command, args, stdin_text)
        if len(calls) != 1:
            raise SystemExit(f"bench: {command} ran rclone {len(calls)} times, not once")
        return calls[0]


def peer_run(call, read_output=False):
    def side():
        ran = timed(*call, read_output=read_output)
        if ran.status != 0:
            raise SystemExit(f"bench: bare rclone {call[0][1]} exited {ran.status}")
        return ran
    return side


def listing_pairs(bench):
    pairs = []
    for size in LISTING_SIZES:
        folder = f"liste-{size // 1000}k"
        args = {"path": folder}
        call = bench.rclone_of("list_remote", args)
        # The program reads its rclone's listing from a pipe as it comes: the peer's output goes the same way.
        program, peer = bench.program("list_remote", args), peer_run(call, read_output=True)
        pair = Pair(f"list_remote {size:,}", lambda p=program: p().wall, lambda q=peer: q().wall,
                    "rclone lsjson", runs=5 if size == 100_000 else None)
        pair.memory = (bench.argv("list_remote", args), call)
        pairs.append(pair)
    return pairs


def traced_spans(argv, env):
    """One run under strace (which stops the processes only at execve and exit_group, so the work in between
    runs at full speed): the program's own start and end, and each rclone child's (subcommand, start, end),
    in seconds."""
    with tempfile.NamedTemporaryFile(prefix="zorv-bench-strace-") as trace:
        # Strings whole up to 4 KiB: a program path longer than strace's 32 characters would hide the rclone.
        run(["strace", "-f", "--seccomp-bpf", "-q", "-ttt", "-s", "4096", "-e", "trace=execve,exit_group",
             "-e", "signal=none", "-o", trace.name,
             *argv], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lines = open(trace.name, encoding="utf-8", errors="replace").read().splitlines()
    started, ended, rclones = {}, {}, {}
    for line in lines:
        pid, stamp = line.split()[0], float(line.split()[1])
        if "+++ exited with" in line:
            ended[pid] = stamp
        elif " execve(" in line and pid not in started:
            started[pid] = stamp
            found = re.search(r'execve\("[^"]*/rclone", \["[^"]*", "([^"]*)"', line)
            if found:
                rclones[pid] = found.group(1)
    program = lines[0].split()[0]
    return started[program], ended[program], [(sub, started[pid], ended[pid]) for pid, sub in rclones.items()]


def after_rclone(argv, env):
    """Seconds from the end of the program's (last) rclone child to the program's own end."""
    _, end, children = traced_spans(argv, env)
    return end - children[-1][2]


def where_time_goes(pair, runs=3):
    """A note of the program's time split into its rclone runs and the rest (its own work), from traced runs."""
    argv, env = pair.split
    own, steps = [], {}
    for _ in range(runs):
        pair.prepare()
        start, end, children = traced_spans(argv, env)
        own.append(end - start - sum(child_end - child_start for _, child_start, child_end in children))
        for i, (sub, child_start, child_end) in enumerate(children):
            steps.setdefault((i, sub), []).append(child_end - child_start)
    children = " + ".join(f"{sub} {statistics.median(times) * 1000:.0f}" for (_, sub), times in sorted(steps.items()))
    pair.notes.append(f"where the program's time goes (medians of {runs} traced runs): rclone {children} ms; "
                      f"the program's own work {statistics.median(own) * 1000:.1f} ms")


def listing_memory(bench, pair):
    """Peak memory, the program's own (its rclone child left out) against that rclone's, and the program's
    work after its rclone has ended; three runs each."""
    argv, call = pair.memory
    program = [own_peak_kib(argv, bench.env) / 1024 for _ in range(3)]
    rclone = [timed(*call, read_output=True).maxrss_kib / 1024 for _ in range(3)]
    mark = "met" if max(program) < min(rclone) else "NOT MET"
    after = [after_rclone(argv, bench.env) for _ in range(3)]
    share = statistics.median(after) / statistics.median(pair.peer_values)
    pair.notes.append(f"after rclone ends: {statistics.median(after) * 1000:.1f} ms (min {min(after) * 1000:.1f}, "
                      f"max {max(after) * 1000:.1f}), {100 * share:.1f} % of bare rclone's median: "
                      f"goal ≤ 3 %: {'met' if share <= 0.03 else 'NOT MET'}")
    pair.notes.append(f"peak memory: program {statistics.median(program):.1f} MiB (max {max(program):.1f}), "
                      f"its rclone {statistics.median(rclone):.1f} MiB (min {min(rclone):.1f}): "
                      f"goal program < rclone: {mark}")


def thumbnail_pairs(bench):
    pairs = []
    counter = iter(range(10**9))
    for name, kind in PICTURES.items():
        path = f"Bilder/{name}"
        # A modification time of its own for every run: the cache never holds the picture.
        args = lambda path=path: {"path": path, "modTime": f"run-{next(counter)}"}
        argv, environment = bench.rclone_of("image_thumb", args())
        temp = argv[-1]
        output = os.path.join(bench.scratch, f"tn-{name}.png")
        if kind == "png16":
            output += "[bitdepth=16]"

        def program(path=path, args=args):
            ran = timed(bench.argv("image_thumb", args()), bench.env)
            if ran.status != 0:
                raise SystemExit(f"bench: image_thumb {path} exited {ran.status}")
            return ran.wall

        def peer(argv=argv, environment=environment, temp=temp, output=output):
            copied = timed(argv, environment)
            scaled = timed(["/usr/bin/vipsthumbnail", temp, "--size", "400x400", "-o", output])
            start = time.perf_counter()
            os.unlink(temp)
            if copied.status != 0 or scaled.status != 0:
                raise SystemExit(f"bench: the thumbnail's peer failed ({copied.status}, {scaled.status})")
            return copied.wall + scaled.wall + time.perf_counter() - start

        pairs.append(Pair(f"image_thumb {name}", program, peer,
                          "rclone copyto + vipsthumbnail" + (" (16-bit out)" if kind == "png16" else ""),
                          goal=1.05))
    return pairs


TEMPORARY_NAME = re.compile(r"\.zorv-[0-9a-f]+\.part(/new)?$")


def bare_transfer(call, name=None):
    """The first rclone of a safe transfer (which writes a temporary name, renamed into place afterwards) made
    the bare rclone a user would run: the same vector and environment, aimed at the real target. That is the
    --compare-dest folder of a folder's upload, else the temporary name with its last part made `name`."""
    argv, environment = call
    argv = list(argv)
    target = None
    if "--compare-dest" in argv:
        at = argv.index("--compare-dest")
        target = argv[at + 1]
        del argv[at:at + 2]
    at = next((i for i, arg in enumerate(argv) if TEMPORARY_NAME.search(arg)), None)
    if at is not None:
        argv[at] = target if target is not None else TEMPORARY_NAME.sub(name, argv[at])
    return argv, environment


def transfer_pairs(bench):
    """Uploads and downloads against the bare rclone that writes the real name directly: what the program adds,
    the safe transfers' extra steps included (the rename on the server after an upload, the local rename after
    a download), is in the ratio."""
    pairs = []

    def clear_upload():
        # Through the server: an SFTP server that caches what it has seen would not notice a file removed
        # behind its back, and rclone would find the upload already there.
        subprocess.run(bench.argv("delete_remote", {"path": "opp", "isDir": True}), env=bench.env,
                       capture_output=True)
        bench.command("create_folder", {"path": "", "name": "opp"})

    for title, local, name, runs, goal in (
            ("upload_files 1 GiB", os.path.join(bench.local, "1g.bin"), "1g.bin", 5, 1.03),
            ("upload_files folder of 1,000 files", os.path.join(bench.local, "speil-1k"), None, 3, None)):
        up = {"localPaths": [local], "remoteDir": "opp"}
        clear_upload()
        calls = bench.rclone_calls("upload_files", up)
        program, peer = bench.program("upload_files", up), peer_run(bare_transfer(calls[0], name))
        steps = " + ".join(argv[1] for argv, _ in calls)
        pair = Pair(title, lambda program=program: program().wall, lambda peer=peer: peer().wall,
                    "rclone " + calls[0][0][1], prepare=clear_upload, runs=runs, goal=goal, unit="s", scale=1.0)
        pair.notes.append(f"the program runs rclone {steps}")
        pair.split = (bench.argv("upload_files", up), bench.env)
        pairs.append(pair)

    downloads = os.path.join(bench.scratch, "ned")
    os.makedirs(downloads, exist_ok=True)
    dest = os.path.join(downloads, "1g.bin")
    down = {"remotePath": "stor/1g.bin", "dest": dest}

    def clear_download():
        for name in os.listdir(downloads):
            os.unlink(os.path.join(downloads, name))
    clear_download()
    call = bare_transfer(bench.rclone_of("download_file", down), "1g.bin")
    program, peer = bench.program("download_file", down), peer_run(call)
    pairs.append(Pair("download_file 1 GiB", lambda: program().wall, lambda: peer().wall, "rclone copyto",
                      prepare=clear_download, runs=5, goal=1.03, unit="s", scale=1.0))
    pairs[-1].split = (bench.argv("download_file", down), bench.env)

    # A folder's download is the drag-out's copy into the drag cache: one rclone copy, no temporary name.
    staged = {"remotePath": "liste-1k", "isDir": True, "size": 0}
    copy = bench.command("stage_for_drag", staged)["file"]

    def clear_staged():
        shutil.rmtree(copy, ignore_errors=True)
    clear_staged()
    call = bench.rclone_of("stage_for_drag", staged)
    program, peer = bench.program("stage_for_drag", staged), peer_run(call)
    pairs.append(Pair("stage_for_drag folder of 1,000 entries", lambda: program().wall, lambda: peer().wall,
                      "rclone copy", prepare=clear_staged, runs=3, unit="s", scale=1.0))
    return pairs


def small_pairs(bench):
    """The five small operations a person clicks most, each against the one bare rclone command that does the
    same on the storage, with the program's own environment for it: what the program adds around rclone (its
    start, the session read, the history row, a second rclone run where it makes one) is the whole difference.
    Each run of either side starts from the same state, set up directly in the storage folder (the devserver's
    rclone serve sftp caches no listing)."""
    folder = os.path.join(bench.storage, "små")
    local = os.path.join(bench.scratch, "små")
    for made in (folder, local):
        os.makedirs(made, exist_ok=True)
    payload = os.urandom(4096)

    def put(path):
        with open(path, "wb") as f:
            f.write(payload)

    def gone(*paths):
        for path in paths:
            if os.path.isdir(path):
                shutil.rmtree(path)
            elif os.path.lexists(path):
                os.unlink(path)
        for name in os.listdir(folder):  # what a run the program did not finish may have left
            if TEMPORARY_NAME.search(name):
                gone(os.path.join(folder, name))

    def pair(title, command, args, peer_call, peer_name, prepare, goal, notes=()):
        program = bench.program(command, args)
        made = Pair(title, lambda: program().wall, lambda: peer_run(peer_call)().wall, peer_name,
                    prepare=prepare, goal=goal)
        made.notes.extend(notes)
        made.split = (bench.argv(command, args), bench.env)
        return made

    def traced(command, args, prepare):
        prepare()
        calls = bench.rclone_calls(command, args)
        prepare()
        return calls

    pairs = []
    new_folder = os.path.join(folder, "ny mappe")
    args = {"path": "små", "name": "ny mappe"}
    (mkdir,) = traced("create_folder", args, lambda: gone(new_folder))
    pairs.append(pair("create_folder", "create_folder", args, mkdir, "rclone mkdir", lambda: gone(new_folder),
                      1.25))
    # Every child gets the same settings: the one of mkdir is what a user's own rclone would run with.
    settings = mkdir[1]

    doomed = os.path.join(folder, "slett.bin")
    args = {"path": "små/slett.bin", "isDir": False}
    (deletion,) = traced("delete_remote", args, lambda: put(doomed))
    pairs.append(pair("delete_remote file", "delete_remote", args, deletion, "rclone deletefile",
                      lambda: put(doomed), 1.25))

    put(os.path.join(folder, "4k.bin"))
    dest = os.path.join(local, "4k.bin")
    args = {"remotePath": "små/4k.bin", "dest": dest}
    calls = traced("download_file", args, lambda: gone(dest))
    pairs.append(pair("download_file 4 KiB", "download_file", args, bare_transfer(calls[0], "4k.bin"),
                      "rclone copyto", lambda: gone(dest), 1.25))

    old, renamed = os.path.join(folder, "gammel.txt"), os.path.join(folder, "ny.txt")

    def fresh_rename():
        gone(renamed)
        put(old)
    args = {"path": "små/gammel.txt", "newName": "ny.txt"}
    calls = traced("rename_remote", args, fresh_rename)
    move = next(call for call in calls if call[0][1] == "moveto")
    pairs.append(pair("rename_remote file", "rename_remote", args, (move[0], settings), "rclone moveto",
                      fresh_rename, 1.30, [f"the program runs rclone {' + '.join(a[1] for a, _ in calls)}"]))

    upload = os.path.join(local, "4k-opp.bin")
    put(upload)
    uploaded = os.path.join(folder, "4k-opp.bin")
    args = {"localPaths": [upload], "remoteDir": "små"}
    calls = traced("upload_files", args, lambda: gone(uploaded))
    pairs.append(pair("upload_files 4 KiB", "upload_files", args, bare_transfer(calls[0], "4k-opp.bin"),
                      "rclone copyto", lambda: gone(uploaded), 2.2,
                      [f"the program runs rclone {' + '.join(a[1] for a, _ in calls)}"]))
    return pairs


def mirror_pairs(bench):
    pairs = []
    for name, goal, empty_target in (("speil-10k", 1.05, False), ("speil-1k", None, True)):
        source = os.path.join(bench.local, name)
        target = os.path.join(bench.storage, "Sync", "BENK", name)
        settings = {"sourceDir": source, "excludes": ["node_modules/**"]}
        bench.command("save_settings", settings)
        if empty_target:
            prepare = lambda target=target: shutil.rmtree(target, ignore_errors=True)
        else:
            bench.command("run_mirror", {"dryRun": False})  # everything there: nothing left to do
            prepare = lambda: None
        prepare()
        call = bench.rclone_of("run_mirror", {"dryRun": False})
        program, peer = bench.program("run_mirror", {"dryRun": False}), peer_run(call)

        def program_side(program=program, settings=settings):
            return program().wall

        def select(settings=settings, prepare=prepare):
            # The settings row names the source: each pair's own before its every run.
            bench.command("save_settings", settings)
            prepare()

        files = MIRROR_SOURCES[name][0]
        title = f"run_mirror {files:,} files, " + ("empty target" if empty_target else "nothing to do")
        pairs.append(Pair(title, program_side, lambda peer=peer: peer().wall, "rclone sync", prepare=select,
                          runs=5 if empty_target else None, goal=goal, unit="s", scale=1.0))
        pairs[-1].split = (bench.argv("run_mirror", {"dryRun": False}), bench.env)
    return pairs


def mount_pair(bench):
    if not os.path.exists("/dev/fuse") or not shutil.which("fusermount3"):
        pair = Pair("mount, use, unmount", None, None, "rclone mount")
        pair.notes.append("no FUSE here")
        return [pair]
    script = 'mount_drive {"reveal":false}\n'
    argv, environment = bench.rclone_of("mount_drive", stdin_text=script)
    mount_point = argv[3]  # rclone mount REMOTE MOUNT_POINT …

    def use_drive():
        # What a user does first: open a big folder, look at a picture.
        os.listdir(os.path.join(mount_point, "liste-10k"))
        with open(os.path.join(mount_point, "Bilder", "photo.webp"), "rb") as picture:
            while picture.read(1 << 20):
                pass

    def program():
        start = time.perf_counter()
        child = subprocess.Popen([bench.invoke, "--stdin"], env=bench.env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        child.stdin.write(script)
        child.stdin.flush()
        answer = child.stdout.readline()
        if not answer.startswith("0 "):
            raise SystemExit(f"bench: mount_drive answered {answer!r}")
        use_drive()
        child.stdin.close()
        child.wait()
        return time.perf_counter() - start

    def peer():
        start = time.perf_counter()
        child = subprocess.Popen(argv, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        while not os.path.ismount(mount_point):
            if child.poll() is not None:
                raise SystemExit("bench: bare rclone mount ended")
            time.sleep(0.005)
        use_drive()
        child.terminate()
        child.wait()
        return time.perf_counter() - start

    return [Pair("mount, use, unmount", program, peer, "rclone mount", runs=5)]


def start_up_pair(bench):
    program = bench.program("ping")
    rclone = os.path.join(bench.build, "tools", "rclone")
    pair = Pair("zorv-invoke ping (start-up)", lambda: program().wall,
                lambda: timed([rclone, "version"], bench.env).wall, "rclone version", runs=21)
    pair.notes.append("goal: program median ≤ 40 ms")
    return [pair]


def desktop_pairs(bench):
    """The desktop program from its start to its main window on the screen, and its memory (PSS of it and its
    web processes) 3 s later, against WebKitGTK's MiniBrowser showing an empty page. The rclone children the
    signed-in main page starts (the storage's size, the first listing) are not the program's own memory: they
    are measured apart."""
    minibrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
    app = os.path.join(bench.build, "zorv-files")
    start_pair = Pair("desktop start to window shown", None, None, "MiniBrowser about:blank")
    memory_pair = Pair("desktop idle memory (PSS, own)", None, None, "MiniBrowser about:blank", unit="MiB",
                       scale=1.0)
    if not os.environ.get("DISPLAY") or not shutil.which("xdotool") or not os.path.exists(minibrowser):
        for pair in (start_pair, memory_pair):
            pair.notes.append("needs a display, xdotool and MiniBrowser")
        return [start_pair, memory_pair]

    def family(pid):
        found, queue = [], [pid]
        while queue:
            current = queue.pop()
            found.append(current)
            with contextlib.suppress(OSError):
                for task in os.listdir(f"/proc/{current}/task"):
                    queue.extend(int(c) for c in open(f"/proc/{current}/task/{task}/children").read().split())
        return found

    def pss_mib(pids):
        total = 0
        for pid in pids:
            with contextlib.suppress(OSError), open(f"/proc/{pid}/smaps_rollup") as rollup:
                total += sum(int(line.split()[1]) for line in rollup if line.startswith("Pss:"))
        return total / 1024

    def is_rclone(pid):
        with contextlib.suppress(OSError):
            return os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "rclone"
        return False

    def shown(argv, title):
        home = tempfile.mkdtemp(prefix="zorv-bench-home-", dir=bench.scratch)
        env = dict(bench.env, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
                   XDG_CONFIG_HOME=f"{home}/config", NO_AT_BRIDGE="1")
        env.pop("APPDATA", None)
        start = time.perf_counter()
        child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            while not subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(child.pid),
                                      "--name", title], capture_output=True).stdout:
                if child.poll() is not None or time.perf_counter() - start > 30:
                    raise SystemExit(f"bench: {argv[0]} showed no window")
                time.sleep(0.01)
            elapsed = time.perf_counter() - start
            time.sleep(3)
            processes = family(child.pid)
            rclones = [pid for pid in processes if is_rclone(pid)]
            memory = (pss_mib([pid for pid in processes if pid not in rclones]), pss_mib(rclones), len(rclones))
        finally:
            child.terminate()
            try:
                child.wait(10)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
            shutil.rmtree(home, ignore_errors=True)
        return elapsed, memory

    results = {}

    def side(key, argv, title):
        def one():
            elapsed, memory = shown(argv, title)
            results.setdefault(key, []).append(memory)
            return elapsed
        return one

    start_pair.program = side("program", [app], "^Zorv Files$")
    start_pair.peer = side("peer", [minibrowser, "about:blank"], ".")
    start_pair.runs = 5

    def fill_memory():
        # The untimed first round of each left out, as for every pair.
        program = results.get("program", [])[1:]
        memory_pair.program_values = [own for own, _, _ in program]
        memory_pair.peer_values = [own for own, _, _ in results.get("peer", [])[1:]]
        children = [(mib, count) for _, mib, count in program if count]
        if children:
            memory_pair.notes.append(
                f"apart: rclone children of the program at that moment in {len(children)} of {len(program)} runs, "
                f"median {statistics.median(mib for mib, _ in children):.1f} MiB "
                f"(max {max(mib for mib, _ in children):.1f})")
        else:
            memory_pair.notes.append("no rclone child of the program was running at that moment")
    start_pair.after = fill_memory
    return [start_pair, memory_pair]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=9, help="timed rounds per pair (fewer for the long ones)")
    parser.add_argument("--only", default="", help="run only the pairs whose name matches this expression")
    parser.add_argument("--list", action="store_true", help="name the pairs and stop")
    options = parser.parse_args()

    groups = [("small", small_pairs), ("listing", listing_pairs), ("thumbnails", thumbnail_pairs),
              ("transfers", transfer_pairs),
              ("mirror", mirror_pairs), ("mount", mount_pair), ("start-up", start_up_pair),
              ("desktop", desktop_pairs)]
    if options.list:
        for name, _ in groups:
            print(name)
        return
    build = os.path.abspath(options.build)
    scratch = tempfile.mkdtemp(prefix="zorv-bench-")
    bench = Bench(build, scratch)
    pairs = []
    try:
        make_fixtures(bench.data)
        bench.start_devserver()
        log(f"bench: load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores at the start")
        for name, make in groups:
            if options.only and not re.search(options.only, name):
                continue
            log(f"bench: {name}")
            made = make(bench)
            for pair in made:
                if pair.program is not None:
                    measure(pair, options.runs)
                    if hasattr(pair, "memory"):
                        listing_memory(bench, pair)
                    if hasattr(pair, "after"):
                        pair.after()
                    if hasattr(pair, "split"):
                        where_time_goes(pair)
            pairs.extend(made)
        log(f"bench: load average {os.getloadavg()[0]:.1f} at the end")
    finally:
        bench.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    print_table(pairs)


if __name__ == "__main__":
    main()
