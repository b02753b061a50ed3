"""What the benchmark's drivers share: the tree's paths and the names they all use; their
helper processes (X servers, load, buses, watchers), each away from the driver's output, which
whoever runs the benchmark may be waiting on, in a session of its own, and sent SIGTERM should
the driver die without ending it; a private Xvfb and a busy machine; a copy of the program for
the user nobody; and what the drivers read of a process or the machine from /proc, each reading
here once. The helpers mirror tests/lib/helpers.sh on purpose (its background processes ended
on every way out, start_xvfb, AS_NOBODY and program_for_nobody), so that the benchmark runs the
program as the tests do."""

import ctypes
import os
import re
import signal
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent  # the source tree
BUILD = SOURCE / "build"  # the presets' build folders
PROGRAM = BUILD / "linux/cpureport"
BENCH_HELPERS = BUILD / "linux/bench"  # the benchmarks' programs, built from bench/
OUT = BUILD / "bench"  # where the benchmarks write their tables, by default
BOX_TITLE = "CPU info"  # the program's box, and the floor's

PR_SET_PDEATHSIG = 1
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
EXIT_TIMEOUT_SECONDS = 10
# What leads GTK to a display. A run without them has none: GDK would try
# $XDG_RUNTIME_DIR/wayland-0, so that goes too.
DISPLAY_KEYS = ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "GDK_BACKEND", "XDG_RUNTIME_DIR")
QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}


def end_with_parent():
    """Run in a helper before it starts: it is sent SIGTERM if this script dies unawares."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


DETACHED = {**QUIET, "start_new_session": True, "preexec_fn": end_with_parent}


def end_on_signals():
    """Stopped from outside (a test's time limit, ^C), the driver still ends its helpers on the
    way out, through its `with` and `finally` blocks."""
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, lambda *_: sys.exit("interrupted"))


def wait_for(find, seconds, interval=0.05):
    """Asks `find` every `interval` seconds until it answers (anything true), for up to
    `seconds`; returns its last answer, false where the time ran out."""
    deadline = time.monotonic() + seconds
    while True:
        found = find()
        if found or time.monotonic() >= deadline:
            return found
        time.sleep(interval)


def without_display(env):
    """The environment `env` with nothing in it that leads to a display."""
    return {k: v for k, v in env.items() if k not in DISPLAY_KEYS}


def median_and_worst(values, unit, digits):
    """The two cells a figure is shown in, its median and its largest value; dashes where
    there are no values."""
    if not values:
        return ["—", "—"]
    return [f"{statistics.median(values):.{digits}f} {unit}", f"{max(values):.{digits}f} {unit}"]


def megabytes(kib):
    """KiB, as the kernel counts memory, in MB (10^6 bytes), as the benchmarks give it."""
    return kib * 1024 / 1e6


class Helper:
    """A process in its own process group, killed with its children when the block ends."""

    def __init__(self, command, env, **streams):
        self.process = subprocess.Popen(command, env=env, **{**DETACHED, **streams})
        self.usage = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()

    def stop(self, timeout=EXIT_TIMEOUT_SECONDS):
        """SIGTERM, which a helper may answer by ending what it started; its group is killed
        should it not end within `timeout`."""
        if self.process.returncode is None:
            self.process.terminate()
            if not self.wait(timeout):
                self.kill()

    def kill(self):
        if self.process.returncode is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.wait(EXIT_TIMEOUT_SECONDS)

    def wait(self, timeout):
        """Waits for the process to end; returns False if it has not ended within `timeout`.
        Keeps its resource usage, which Popen.wait would throw away."""
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(self.process.pid, os.WNOHANG)
            if pid:
                self.process.returncode = os.waitstatus_to_exitcode(status)
                self.usage = usage
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.01)


# A busy server's load, or a virtual machine's host's: three stress-ng workers a processor.
LOADED_WORKERS_PER_PROCESSOR = 3


class Load:
    """Every processor busy with stress-ng while the block runs, `per_processor` workers for
    each at `nice` (an increment on the benchmark's own nice level); no load where `busy` is
    false. Its workers end with it."""

    def __init__(self, busy=True, per_processor=1, nice=0):
        self.busy = busy
        self.workers = per_processor * os.cpu_count()
        self.nice = nice
        self.process = None

    def __enter__(self):
        if self.busy:
            self.process = Helper(["nice", "-n", str(self.nice), "stress-ng", "--cpu",
                                   str(self.workers), "--quiet"], os.environ)
            time.sleep(0.5)  # let the workers start
        return self

    def __exit__(self, *exc):
        if self.process:
            self.process.kill()


class Xvfb:
    """A private X server with no window manager, on the first free display (as start_xvfb in
    tests/lib/helpers.sh: -displayfd, no TCP, no reset as a last client leaves, which would close
    a connection still being set up); `display` names it. Ends when the block ends."""

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.server = Helper(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                              "800x600x24", "-nolisten", "tcp", "-noreset"], os.environ,
                             pass_fds=[write_end])
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            self.server.kill()
            sys.exit("Xvfb did not start")
        self.display = ":" + number
        return self

    def __exit__(self, *exc):
        self.server.stop()


def copy_for_nobody(program):
    """A copy of the program, with the dialog module beside it where the build has one, in a
    folder of its own that the user nobody can reach: the build may sit where nobody cannot
    enter (a private clone under /tmp or /root). The caller removes the copy's folder."""
    folder = tempfile.mkdtemp(prefix="cpureport-bench-program.")
    os.chmod(folder, 0o755)
    copy = Path(folder, "cpureport")
    shutil.copy(program, copy)
    os.chmod(copy, 0o755)
    module = Path(program).parent / "cpureport-dialog.so"
    if module.exists():
        shutil.copy(module, folder)
        os.chmod(Path(folder, module.name), 0o644)
    return str(copy)


# What /proc says of a process or the machine. A process may end between two readings: a
# reading of one that is gone gives "nothing" (None, or no children), not an error.
SCHEDULING_POLICIES = {0: "OTHER", 1: "FIFO", 2: "RR", 3: "BATCH", 5: "IDLE", 6: "DEADLINE"}


def children(pid):
    """The process ids of the children of the process's main thread."""
    try:
        return [int(child) for child in
                Path(f"/proc/{pid}/task/{pid}/children").read_text().split()]
    except OSError:
        return []


def command_name(pid):
    """The process's command name (comm), or None."""
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return None


def executable(pid):
    """The path of the file the process runs, or None."""
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def peak_mb(pid):
    """The process's peak resident memory so far (VmHWM) in MB, 10^6 bytes; None where it is
    gone or a zombie, which has none."""
    try:
        status = Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return None
    peak = re.search(r"^VmHWM:\s+(\d+) kB", status, re.M)
    return megabytes(int(peak.group(1))) if peak else None


def shared_objects(pid):
    """The names of the shared objects the process maps (files named *.so*; the kernel's vDSO
    is none), sorted; None where it is gone."""
    try:
        maps = Path(f"/proc/{pid}/maps").read_text()
    except OSError:
        return None
    names = set()
    for line in maps.splitlines():
        fields = line.split(maxsplit=5)
        if len(fields) == 6 and ".so" in os.path.basename(fields[5]):
            names.add(os.path.basename(fields[5]))
    return sorted(names)


def policy_of(pid):
    """The scheduling policy and level of a process's main thread, as "RR 20"; "ended" where
    it is gone."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return "ended"
    # After the name: field 3 (state) first; field 40 is rt_priority, 41 the policy.
    return f"{SCHEDULING_POLICIES.get(int(fields[38]), fields[38])} {fields[37]}"


def cpuinfo_mhz():
    """The first processor's "cpu MHz" in /proc/cpuinfo, or None where it shows none."""
    found = re.search(r"cpu MHz\s*:\s*([0-9.]+)", Path("/proc/cpuinfo").read_text())
    return float(found.group(1)) if found else None
