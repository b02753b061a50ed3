"""What the benchmark's drivers share: their helper processes (X servers, load, buses,
watchers), each away from the driver's output, which whoever runs the benchmark may be waiting
on, in a session of its own, and sent SIGTERM should the driver die without ending it; a
private Xvfb; and a copy of the program for the user nobody. These mirror tests/lib/helpers.sh
on purpose (its background processes ended on every way out, start_xvfb, AS_NOBODY and
program_for_nobody), so that the benchmark runs the program as the tests do."""

import ctypes
import os
import signal
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PR_SET_PDEATHSIG = 1
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
EXIT_TIMEOUT_SECONDS = 10
QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}


def end_with_parent():
    """Run in a helper before it starts: it is sent SIGTERM if this script dies unawares."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


DETACHED = {**QUIET, "start_new_session": True, "preexec_fn": end_with_parent}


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
