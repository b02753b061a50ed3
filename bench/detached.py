"""Helper processes that a benchmark starts (X servers, load, buses): away from its output,
which whoever runs the benchmark may be waiting on, in a session of their own, and sent SIGTERM
should the benchmark die without ending them itself."""

import ctypes
import signal
import subprocess

PR_SET_PDEATHSIG = 1


def end_with_parent():
    """Run in a helper before it starts: it is sent SIGTERM if this script dies unawares."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


DETACHED = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
            "stderr": subprocess.DEVNULL, "start_new_session": True,
            "preexec_fn": end_with_parent}
