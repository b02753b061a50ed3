#!/usr/bin/env python3
"""What the dialog costs. Runs the program and a floor, a minimal GTK 3 message-dialog program
built beside this script, on a private Xvfb, interleaved, and prints for each the median and
worst of the runs:

- how long the dialog takes to be mapped: for the program from the end of its measurement,
  for the floor from its start. Both moments are read from outside. strace, tracing only
  execve and clock_nanosleep (seccomp-bpf spares every other call), gives the program's start
  (execve) and the end of its measurement (the return of its main thread's last
  clock_nanosleep, which ends the final timed sleep; what follows it before the last counter
  read is a wait of at most 1.5 ms, counted here against the dialog). map_watch, an X client
  watching the root window, gives the moment the X server reports the window titled
  "CPU info" mapped. Both read CLOCK_REALTIME.
- peak resident memory (ru_maxrss) of a dialog run and of a terminal run (no display), from
  untraced runs. MB here is 10^6 bytes.

The floor also runs with GDK_GL=disable, to show what GTK can do without GL. Writes
dialog_cost.md and dialog_cost_runs.csv to --out.
"""

import argparse
import csv
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

from detached import end_with_parent

TITLE = "CPU info"
MAP_TIMEOUT_SECONDS = 30
EXIT_TIMEOUT_SECONDS = 10
DRAW_SECONDS = 0.5  # left to the dialog to draw before it is dismissed, so drawing is counted
OK_STATUS = 1  # the dialog dismissed with OK, for the program and the floor alike
NOT_SHOWN_STATUS = 0  # no display: the line printed instead
RSS_GOAL_MB = 30
TIME_GOAL_RATIO = 1.2
TRACE_LINE = re.compile(r"^(\d+) +(\d+\.\d+) (execve|clock_nanosleep)\(.*= (-?\d+).* <(\d+\.\d+)>$")
# Only these two calls stop the traced program; "-I 1" lets a SIGTERM to strace end it too.
STRACE = ["strace", "-f", "--seccomp-bpf", "-I", "1", "-qq", "-ttt", "-T", "-e", "signal=none",
          "-e", "trace=execve,clock_nanosleep"]
QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}


class Helper:
    """A process in its own process group, killed with its children when the block ends."""

    def __init__(self, command, env, **streams):
        self.process = subprocess.Popen(command, env=env, start_new_session=True,
                                        preexec_fn=end_with_parent, **{**QUIET, **streams})
        self.usage = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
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
        while time.monotonic() < deadline:
            pid, status, usage = os.wait4(self.process.pid, os.WNOHANG)
            if pid:
                self.process.returncode = os.waitstatus_to_exitcode(status)
                self.usage = usage
                return True
            time.sleep(0.01)
        return False


class Xvfb:
    """A private X server with no window manager, and a session bus beside it as a desktop
    has; both end when the block ends. Without the bus GLib would launch one for each program
    shown, which outlives it and holds strace, following the program, for good."""

    def __enter__(self):
        self.bus_folder = tempfile.TemporaryDirectory(prefix="dialog-cost.")
        socket = os.path.join(self.bus_folder.name, "session-bus")
        self.bus_address = "unix:path=" + socket
        self.bus = Helper(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                           "--address=" + self.bus_address], os.environ)
        deadline = time.monotonic() + EXIT_TIMEOUT_SECONDS
        while not os.path.exists(socket) and time.monotonic() < deadline:
            time.sleep(0.01)
        if not os.path.exists(socket):
            self.bus.kill()
            sys.exit("the session bus did not start")
        read_end, write_end = os.pipe()
        self.server = Helper(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                              "800x600x24", "-nolisten", "tcp"], os.environ,
                             pass_fds=[write_end])
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            self.server.kill()
            self.bus.kill()
            sys.exit("Xvfb did not start")
        self.display = ":" + number
        return self

    def __exit__(self, *exc):
        self.server.process.terminate()
        if not self.server.wait(EXIT_TIMEOUT_SECONDS):
            self.server.kill()
        self.bus.kill()
        self.bus_folder.cleanup()


@dataclass
class Subject:
    name: str
    command: list
    env: dict
    from_start: bool  # timed from its start, else from the end of its measurement
    terminal: bool  # also runs without a display
    mapped_ms: list = field(default_factory=list)
    dialog_mb: list = field(default_factory=list)
    terminal_mb: list = field(default_factory=list)


def megabytes(usage):
    return usage.ru_maxrss * 1024 / 1e6  # ru_maxrss counts KiB


def show_dialog(command, env, args, draw_seconds):
    """Runs `command` until its dialog is mapped, dismisses it with Return; returns the moment
    it was mapped and the process's resource usage."""
    with Helper([args.map_watch, TITLE, str(MAP_TIMEOUT_SECONDS)], env,
                stdout=subprocess.PIPE, text=True) as watch:
        if watch.process.stdout.readline().strip() != "ready":
            sys.exit("map_watch could not watch the display")
        with Helper(command, env) as program:
            seen = watch.process.stdout.readline().split()
            if not seen:
                sys.exit(f"{command[-1]}: no window titled '{TITLE}' was mapped")
            mapped, window = float(seen[0]), seen[1]
            time.sleep(draw_seconds)
            subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Return"],
                           env=env, timeout=EXIT_TIMEOUT_SECONDS, **QUIET)
            if not program.wait(EXIT_TIMEOUT_SECONDS):
                sys.exit(f"{command[-1]}: Return did not end it")
            if program.process.returncode != OK_STATUS:
                sys.exit(f"{command[-1]}: ended with {program.process.returncode}, not OK")
            return mapped, program.usage


def trace_moments(trace, mapped):
    """From an strace log: the start (the first successful execve) and the end of the
    measurement (the return of the main thread's last clock_nanosleep before `mapped`)."""
    main, started, measured = None, None, None
    for line in trace:
        found = TRACE_LINE.match(line.strip())
        if not found:
            continue
        pid, at, call, result, took = found.groups()
        if call == "execve" and result == "0" and main is None:
            main, started = pid, float(at)
        elif call == "clock_nanosleep" and pid == main and float(at) < mapped:
            measured = float(at) + float(took)
    return started, measured


def timed_dialog(subject, args):
    """Milliseconds from the subject's start, or the end of its measurement, to its dialog
    being mapped."""
    with tempfile.NamedTemporaryFile(mode="r", prefix="dialog-cost.", suffix=".trace") as trace:
        mapped, _ = show_dialog(STRACE + ["-o", trace.name] + subject.command, subject.env,
                                args, 0)
        started, measured = trace_moments(trace, mapped)
    since = started if subject.from_start else measured
    if since is None:
        moment = "start" if subject.from_start else "end of measurement"
        sys.exit(f"{subject.name}: the trace shows no {moment}")
    return (mapped - since) * 1000


def terminal_run(subject):
    env = {k: v for k, v in subject.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    with Helper(subject.command, env) as program:
        if not program.wait(MAP_TIMEOUT_SECONDS):
            sys.exit(f"{subject.name}: the terminal run did not end")
        if program.process.returncode != NOT_SHOWN_STATUS:
            sys.exit(f"{subject.name}: the terminal run ended with {program.process.returncode}")
        return program.usage


def figures(values, unit, digits):
    if not values:
        return ["—", "—"]
    return [f"{statistics.median(values):.{digits}f} {unit}", f"{max(values):.{digits}f} {unit}"]


def ratios(ours, floor):
    cells = []
    for a, b in zip(ours, floor):
        if not a or not b:
            cells += ["—", "—"]
            continue
        cells += [f"{statistics.median(a) / statistics.median(b):.2f}", f"{max(a) / max(b):.2f}"]
    return cells


def table(subjects):
    program, floor, floor_no_gl = subjects
    lines = ["| | runs | to mapped: median | worst | peak RSS, dialog: median | worst | "
             "peak RSS, terminal: median | worst |",
             "|---|---|---|---|---|---|---|---|"]
    for s in subjects:
        cells = ([s.name, str(len(s.mapped_ms))] + figures(s.mapped_ms, "ms", 0)
                 + figures(s.dialog_mb, "MB", 1) + figures(s.terminal_mb, "MB", 1))
        lines.append("| " + " | ".join(cells) + " |")
    for other in (floor, floor_no_gl):
        mine = [program.mapped_ms, program.dialog_mb, program.terminal_mb]
        theirs = [other.mapped_ms, other.dialog_mb, other.terminal_mb]
        lines.append(f"| {program.name} / {other.name} | | " + " | ".join(ratios(mine, theirs))
                     + " |")
    lines += ["",
              "To mapped: cpureport from the end of its measurement, the floor from its start.",
              "",
              "| goal | figure | met |",
              "|---|---|---|"]
    worst_mb = max(program.dialog_mb)
    lines.append(f"| peak RSS of every dialog run ≤ {RSS_GOAL_MB} MB | worst {worst_mb:.1f} MB "
                 f"| {'yes' if worst_mb <= RSS_GOAL_MB else 'NO'} |")
    ratio = statistics.median(program.mapped_ms) / statistics.median(floor.mapped_ms)
    lines.append(f"| median end of measurement → mapped ≤ {TIME_GOAL_RATIO} × the floor's "
                 f"median start → mapped | {ratio:.2f} × | "
                 f"{'yes' if ratio <= TIME_GOAL_RATIO else 'NO'} |")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    build = Path(__file__).resolve().parent.parent / "build"
    parser.add_argument("--runs", type=int, default=10, help="runs of each")
    parser.add_argument("--out", type=Path, default=build / "bench")
    parser.add_argument("--program", default=str(build / "linux/cpureport"))
    parser.add_argument("--floor", default=str(build / "linux/bench/floor_dialog"))
    parser.add_argument("--map-watch", default=str(build / "linux/bench/map_watch"))
    args = parser.parse_args()
    # Ended from outside (a test's time limit), still take every helper down on the way out.
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, lambda *_: sys.exit("interrupted"))

    with Xvfb() as xvfb:
        # GTK's defaults on this X server, whatever the caller's session has set.
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "GDK_BACKEND", "GDK_GL")}
        env["DISPLAY"] = xvfb.display
        env["DBUS_SESSION_BUS_ADDRESS"] = xvfb.bus_address
        no_gl = dict(env, GDK_GL="disable")
        subjects = [Subject("cpureport", [args.program], env, False, True),
                    Subject("floor", [args.floor], env, True, True),
                    Subject("floor with GDK_GL=disable", [args.floor], no_gl, True, False)]
        rows = []
        for run in range(1, args.runs + 1):
            for s in subjects:
                s.mapped_ms.append(timed_dialog(s, args))
                s.dialog_mb.append(megabytes(show_dialog(s.command, s.env, args,
                                                         DRAW_SECONDS)[1]))
                if s.terminal:
                    s.terminal_mb.append(megabytes(terminal_run(s)))
                rows.append({"run": run, "subject": s.name, "to_mapped_ms": s.mapped_ms[-1],
                             "dialog_mb": s.dialog_mb[-1],
                             "terminal_mb": s.terminal_mb[-1] if s.terminal else ""})
            print(f"run {run} of {args.runs}", file=sys.stderr)

    args.out.mkdir(parents=True, exist_ok=True)
    with open(args.out / "dialog_cost_runs.csv", "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0]))
        writer.writeheader()
        writer.writerows(rows)
    text = table(subjects)
    (args.out / "dialog_cost.md").write_text(text)
    print(text, end="")


if __name__ == "__main__":
    main()
