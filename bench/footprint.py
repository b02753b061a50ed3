#!/usr/bin/env python3
"""What the program takes where no box is shown: a server, a container, a script. Prints, as a
Markdown table (also written to footprint.md in --out):

- what installing the package takes on a system with nothing installed, without recommended
  packages: `apt-get -s -o Dir::State::status=/dev/null install --no-install-recommends DEB`,
  its packages counted and their Installed-Size summed (MB: 10^6 bytes; no network: apt reads
  its local lists);
- for `--print` with no display, as the user running this (root: real-time granted without a
  bus) and as the user nobody (who asks RealtimeKit on the system bus): the shared objects
  mapped (files named *.so*; the kernel's vDSO is not counted) and the peak resident memory
  (VmHWM), both read from /proc as the program ends: strace holds its exit_group for a moment,
  and traces nothing else. Beside it, ru_maxrss as bench/dialog_cost.py reads it for a terminal
  run, which also counts the forked Python child before it executes the program (Linux keeps
  the larger of the two), so that it shows Python's size, not the program's;
- the time from the program's start (execve) to its first timed sleep (the first
  clock_nanosleep), with strace tracing only those two calls, for --print and, on a private
  Xvfb, for a run that shows the box (which loads the toolkit before measuring).
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from harness import (AS_NOBODY, OUT, PROGRAM, QUIET, Helper, Xvfb, children, copy_for_nobody,
                     executable, median_and_worst, megabytes, peak_mb, shared_objects,
                     wait_for, without_display)

EXIT_HELD_US = 300_000  # long enough to read /proc as the program ends, polled every 10 ms
RUN_TIMEOUT_SECONDS = 30
TRACE = ["strace", "-f", "--seccomp-bpf", "-qq", "-ttt", "-e", "signal=none",
         "-e", "trace=execve,clock_nanosleep"]
TRACE_LINE = re.compile(r"^\d+ +(\d+\.\d+) (execve|clock_nanosleep)\(")


def install_cost(deb):
    simulated = subprocess.run(
        ["apt-get", "-s", "-o", "Dir::State::status=/dev/null", "-o", "Debug::NoLocking=1",
         "install", "--no-install-recommends", str(deb.resolve())],
        capture_output=True, text=True, check=True).stdout
    # "Inst libc6 (2.36-9+deb12u13 Debian:12.11/stable [amd64])"
    taken = re.findall(r"^Inst (\S+) \((\S+)", simulated, re.M)
    ours = subprocess.run(["dpkg-deb", "-f", str(deb), "Installed-Size"],
                          capture_output=True, text=True, check=True).stdout
    others = [f"{name}={version}" for name, version in taken if name != "cpureport"]
    shown = subprocess.run(["apt-cache", "show", "--no-all-versions"] + others,
                           capture_output=True, text=True, check=True).stdout
    sizes = re.findall(r"^Installed-Size: (\d+)", shown, re.M)
    if len(sizes) != len(others):
        sys.exit(f"apt-cache gave {len(sizes)} sizes for {len(others)} packages")
    kib = int(ours) + sum(int(size) for size in sizes)
    return len(taken), megabytes(kib)


def process_figures(pid):
    """The shared objects mapped and VmHWM in MB; None once the process is gone."""
    names, peak = shared_objects(pid), peak_mb(pid)
    if names is None or peak is None:
        return None
    return names, peak


def print_run(command, env):
    """Objects mapped and peak RSS in MB as a `--print` run ends, from /proc; and ru_maxrss in
    MB of an untraced run, as the dialog benchmark reads it."""
    held = ["strace", "--seccomp-bpf", "-qq", "-o", "/dev/null", "-e", "signal=none",
            "-e", "trace=exit_group", "-e", f"inject=exit_group:delay_enter={EXIT_HELD_US}"]
    last = None
    with Helper(held + command + ["--print"], env) as tracer:
        deadline = time.monotonic() + RUN_TIMEOUT_SECONDS
        # strace's child once it runs the program (strace forks probes of its own first).
        program = os.path.realpath(command[-1])
        pid = wait_for(lambda: next((child for child in children(tracer.process.pid)
                                     if executable(child) == program), None),
                       RUN_TIMEOUT_SECONDS, 0.01)
        # Until the process is gone: the last reading is taken while strace holds its exit.
        while time.monotonic() < deadline:
            figures = process_figures(pid)
            if figures is None and last is not None:
                break
            last = figures or last
            time.sleep(0.01)
        if not tracer.wait(RUN_TIMEOUT_SECONDS) or tracer.process.returncode != 0 or not last:
            sys.exit(f"{command}: the --print run failed ({tracer.process.returncode})")
    with Helper(command + ["--print"], env) as program:
        if not program.wait(RUN_TIMEOUT_SECONDS) or program.process.returncode != 0:
            sys.exit(f"{command}: the --print run failed ({program.process.returncode})")
        return last[0], last[1], megabytes(program.usage.ru_maxrss)


def slept(trace):
    """The moments in an strace log so far, as (seconds, call), once it holds a sleep; else
    None."""
    moments = [(float(m.group(1)), m.group(2))
               for m in map(TRACE_LINE.match, Path(trace).read_text().splitlines()) if m]
    return moments if any(call == "clock_nanosleep" for _, call in moments) else None


def to_first_sleep(command, env, stop_after_sleep):
    """Milliseconds from execve to the first clock_nanosleep, from a traced run."""
    with tempfile.NamedTemporaryFile(mode="r", suffix=".trace") as trace:
        with Helper(TRACE + ["-o", trace.name] + command, env) as program:
            moments = wait_for(lambda: slept(trace.name), RUN_TIMEOUT_SECONDS)
            if not moments:
                sys.exit(f"{command}: no sleep in the trace")
            if not stop_after_sleep:
                program.wait(RUN_TIMEOUT_SECONDS)
        start = min(t for t, call in moments if call == "execve")
        first_sleep = next(t for t, call in moments if call == "clock_nanosleep")
        return (first_sleep - start) * 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5, help="runs of each")
    parser.add_argument("--out", type=Path, default=OUT)
    parser.add_argument("--program", default=str(PROGRAM))
    parser.add_argument("--deb", default=None, help="the package (default: beside --program)")
    args = parser.parse_args()
    deb = Path(args.deb) if args.deb else next(Path(args.program).parent.glob("cpureport_*.deb"))

    lines = ["| what | figure |", "|---|---|"]
    packages, installed_mb = install_cost(deb)
    lines.append(f"| `apt-get -s ... install --no-install-recommends {deb.name}` from nothing | "
                 f"{packages} packages, {installed_mb:.1f} MB |")

    no_display = without_display(os.environ)
    users = [("this user (uid %d)" % os.getuid(), [args.program])]
    copy = None
    if os.getuid() == 0 and subprocess.run(AS_NOBODY + ["true"], **QUIET).returncode == 0:
        copy = copy_for_nobody(args.program)
        users.append(("the user nobody", AS_NOBODY + [copy]))
    try:
        for who, command in users:
            runs = [print_run(command, no_display) for _ in range(args.runs)]
            counts = [len(objects) for objects, _, _ in runs]
            rss = [mb for _, mb, _ in runs]
            forked = [mb for _, _, mb in runs]
            lines.append(f"| `--print` as {who}: shared objects mapped, median, worst | "
                         f"{statistics.median(counts):.0f}, {max(counts)}: "
                         f"{', '.join(runs[-1][0])} |")
            lines.append(f"| `--print` as {who}: peak RSS (VmHWM), median, worst | "
                         f"{', '.join(median_and_worst(rss, 'MB', 2))} |")
            lines.append(f"| `--print` as {who}: ru_maxrss as the dialog benchmark reads it "
                         "(Python's fork included), median, worst | "
                         f"{', '.join(median_and_worst(forked, 'MB', 2))} |")
    finally:
        if copy:
            shutil.rmtree(Path(copy).parent, ignore_errors=True)

    printing = [to_first_sleep([args.program, "--print"], no_display, False)
                for _ in range(args.runs)]
    lines.append("| start to first timed sleep, `--print`, median, worst | "
                 f"{', '.join(median_and_worst(printing, 'ms', 1))} |")
    with Xvfb() as x:
        env = dict(no_display, DISPLAY=x.display, NO_AT_BRIDGE="1")
        boxed = [to_first_sleep([args.program], env, True) for _ in range(args.runs)]
    lines.append("| start to first timed sleep, with a box to show (Xvfb), median, worst | "
                 f"{', '.join(median_and_worst(boxed, 'ms', 1))} |")

    text = "\n".join(lines) + "\n"
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "footprint.md").write_text(text)
    print(text, end="")


if __name__ == "__main__":
    main()
