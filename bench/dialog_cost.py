#!/usr/bin/env python3
"""What the dialog costs. Runs the program and a floor, a minimal GTK 3 message-dialog program
built beside this script, on a private Xvfb and on a private Wayland compositor (weston,
headless), interleaved, with a private session bus, and prints for each the median and worst
of the runs:

- how long the dialog takes to be shown: for the program from the end of its measurement,
  for the floor from its start. Both moments are read from outside. strace, tracing only
  execve and clock_nanosleep (seccomp-bpf spares every other call), gives the program's start
  (execve) and the end of its measurement (the return of its main thread's last
  clock_nanosleep, which ends the final timed sleep; what follows it before the last counter
  read is a wait of at most 1.5 ms, counted here against the dialog). On X11, map_watch, an X
  client watching the root window, gives the moment the X server reports the window titled
  "CPU info" mapped. On Wayland, weston's protocol log (weston --debug, weston-debug proto)
  gives the moment the compositor receives the first commit of the toplevel titled
  "CPU info" after its set_title. All read CLOCK_REALTIME.
- peak resident memory of a dialog run and of a terminal run (no display), from untraced runs.
  cpureport shows its box from a process of its own: its dialog figure is that process's peak
  (VmHWM, read from /proc while the box is up), and the measuring process's own peak is given
  apart. The floor's is its ru_maxrss. MB here is 10^6 bytes.

The floor also runs with GDK_GL=disable, to show what GTK can do without GL.

Then the program's box is timed again on a busy machine: stress-ng with three workers a
processor, at the program's own nice level, beside it. There the box's process gets a share of a
processor, and the box may come later than the program waits for it (5 s after the measurement):
the program then prints the line, saying so; such runs are counted apart, as "no box". Writes
dialog_cost.md and dialog_cost_runs.csv to --out.
"""

import argparse
import csv
import select
import datetime
import os
import re
import signal
import statistics
import subprocess
import sys
import shutil
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, NamedTuple

from harness import (BENCH_HELPERS, BOX_TITLE, EXIT_TIMEOUT_SECONDS,
                     LOADED_WORKERS_PER_PROCESSOR, OUT, PROGRAM, QUIET, Helper, Load, Xvfb,
                     children, command_name, end_on_signals, median_and_worst, megabytes,
                     peak_mb, wait_for, without_display)

MAP_TIMEOUT_SECONDS = 30
DRAW_SECONDS = 0.5  # left to the dialog to draw before it is dismissed, so drawing is counted
OK_STATUS = 1  # the dialog dismissed with OK, for the program and the floor alike
NOT_SHOWN_STATUS = 0  # no display: the line printed instead
BUSY = f"busy ({LOADED_WORKERS_PER_PROCESSOR} stress-ng workers a processor)"
# "[2026-12-13 06:38:34.879][proto] client 0x5560 rq xdg_toplevel@14.set_title("CPU info")",
# the time in weston's local time.
PROTOCOL_LINE = re.compile(r"^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+)\]"
                           r"\[proto\] client (\S+) rq (.*)$")
TRACE_LINE = re.compile(r"^(\d+) +(\d+\.\d+) (execve|clock_nanosleep)\(.*= (-?\d+).* <(\d+\.\d+)>$")
# Only these two calls stop the traced program; "-I 1" lets a SIGTERM to strace end it too.
STRACE = ["strace", "-f", "--seccomp-bpf", "-I", "1", "-qq", "-ttt", "-T", "-e", "signal=none",
          "-e", "trace=execve,clock_nanosleep"]


class SessionBus:
    """A private session bus, as a desktop has one, for GTK's accessibility bridge; it and the
    accessibility bus it starts end with the block. As start_session_bus in tests/lib/helpers.sh
    on purpose: dbus-run-session holding a command that the block ends, and a runtime folder of
    its own for AT-SPI's launcher."""

    def __enter__(self):
        read_end, write_end = os.pipe()
        # AT-SPI's launcher names its socket in the runtime folder after the display: a folder
        # of its own keeps it from another session's.
        self.runtime = tempfile.mkdtemp(prefix="dialog-cost-bus.")
        tell_and_hold = f'echo "$DBUS_SESSION_BUS_ADDRESS" >&{write_end}; exec sleep infinity'
        self.holder = Helper(["dbus-run-session", "--", "sh", "-c", tell_and_hold],
                             dict(os.environ, XDG_RUNTIME_DIR=self.runtime), pass_fds=[write_end])
        os.close(write_end)
        with os.fdopen(read_end) as addresses:
            self.address = addresses.readline().strip()
        if not self.address:
            self.holder.kill()
            sys.exit("dbus-run-session did not start a bus")
        # On a desktop the accessibility bus runs already; started here, its start-up is not
        # counted against whichever dialog asks first.
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                        "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
                       env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address),
                       timeout=MAP_TIMEOUT_SECONDS, check=True, **QUIET)
        return self

    def __exit__(self, *exc):
        # Its command ended, dbus-run-session ends the bus: the sleep is what is stopped.
        for child in children(self.holder.process.pid):
            if command_name(child) == "sleep":
                os.kill(child, signal.SIGTERM)
        if not self.holder.wait(EXIT_TIMEOUT_SECONDS):
            self.holder.kill()
        shutil.rmtree(self.runtime, ignore_errors=True)


class X11:
    name = "X11"

    def __init__(self, args):
        self.args = args

    def __enter__(self):
        self.xvfb = Xvfb().__enter__()
        self.env = {"DISPLAY": self.xvfb.display, "GDK_BACKEND": "x11"}
        return self

    def __exit__(self, *exc):
        self.xvfb.__exit__(*exc)

    def show(self, command, env, draw_seconds):
        """Runs `command` until its dialog is mapped, dismisses it with Return; returns the
        moment it was mapped, the process's resource usage, and the peaks read while the
        dialog was up (see peaks). Where the program ends without a box, having printed the
        line, returns None."""
        with Helper([self.args.map_watch, BOX_TITLE, str(MAP_TIMEOUT_SECONDS)], env,
                    stdout=subprocess.PIPE, text=True) as watch:
            if watch.process.stdout.readline().strip() != "ready":
                sys.exit("map_watch could not watch the display")
            with Helper(command, env) as program:
                seen = []
                while not seen:
                    if select.select([watch.process.stdout], [], [], 0.05)[0]:
                        seen = watch.process.stdout.readline().split()
                        if not seen:
                            sys.exit(f"{command[-1]}: no window titled '{BOX_TITLE}' was mapped")
                    elif gave_up(program):
                        return None
                mapped, window = float(seen[0]), seen[1]
                time.sleep(draw_seconds)
                up = peaks(program.process.pid)
                subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Return"],
                               env=env, timeout=EXIT_TIMEOUT_SECONDS, **QUIET)
                if not program.wait(EXIT_TIMEOUT_SECONDS):
                    sys.exit(f"{command[-1]}: Return did not end it")
                if program.process.returncode != OK_STATUS:
                    sys.exit(f"{command[-1]}: ended with {program.process.returncode}, not OK")
                return mapped, program.usage, up


class Wayland:
    """weston, headless, drawing in software, with its protocol log; in a private runtime
    folder, with no X server to fall back to."""
    name = "Wayland"
    SOCKET = "cpureport-bench"

    def __init__(self, args):
        self.args = args

    def __enter__(self):
        self.runtime = tempfile.mkdtemp(prefix="dialog-cost.")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        env.pop("DISPLAY", None)
        self.weston = Helper(["weston", "--backend=headless-backend.so", "--use-pixman",
                              "--no-config", f"--socket={self.SOCKET}", "--debug"], env)
        self.env = {"XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": self.SOCKET}
        # Ready once it answers a client's roundtrip: its socket is there before that.
        if not wait_for(lambda: self.answers() or self.weston.process.poll() is not None,
                        MAP_TIMEOUT_SECONDS) or not self.answers():
            self.weston.kill()
            sys.exit("weston did not start")
        self.log = Path(self.runtime) / "protocol.log"
        self.debug = Helper(["weston-debug", "-o", str(self.log), "proto"], {**env, **self.env})
        # The logger is subscribed once a roundtrip made after its start is in its log: one
        # attached late would miss the box's first requests.
        if not wait_for(self.logged, MAP_TIMEOUT_SECONDS):
            self.__exit__()
            sys.exit("weston's protocol logger did not attach")
        return self

    def answers(self):
        """Whether weston answers a client (weston-info's registry roundtrip)."""
        return subprocess.run(["weston-info"], env={**os.environ, **self.env},
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0

    def logged(self):
        return (self.answers() and self.log.exists()
                and "rq wl_display@1.get_registry" in self.log.read_text(errors="replace"))

    def __exit__(self, *exc):
        for helper in (self.debug, self.weston):
            helper.stop()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def first_commit(self, offset):
        """The moment of the first commit of the toplevel titled BOX_TITLE logged after `offset`,
        or None."""
        with open(self.log, errors="replace") as log:
            log.seek(offset)
            client = None
            for line in log:
                found = PROTOCOL_LINE.match(line)
                if not found:
                    continue
                at, who, request = found.groups()
                if client is None and request.endswith(f'.set_title("{BOX_TITLE}")'):
                    client = who
                elif who == client and re.match(r"wl_surface@\d+\.commit\(\)", request):
                    return datetime.datetime.strptime(at, "%Y-%m-%d %H:%M:%S.%f").timestamp()
        return None

    def show(self, command, env, draw_seconds):
        """Runs `command` until the compositor sees its toplevel, then ends it: the headless
        compositor has no seat to press OK with. Returns that moment and the process's
        resource usage, and the peaks read while the dialog was up (see peaks); None where the
        program ends without a box, having printed the line."""
        offset = self.log.stat().st_size if self.log.exists() else 0
        with Helper(command, env) as program:
            deadline = time.monotonic() + MAP_TIMEOUT_SECONDS
            seen = None
            while seen is None:
                if gave_up(program):
                    return None
                if time.monotonic() > deadline:
                    sys.exit(f"{command[-1]}: weston saw no toplevel titled '{BOX_TITLE}'")
                time.sleep(0.02)
                seen = self.first_commit(offset) if self.log.exists() else None
            time.sleep(draw_seconds)
            up = peaks(program.process.pid)
            program.process.terminate()
            if not program.wait(EXIT_TIMEOUT_SECONDS):
                sys.exit(f"{command[-1]}: SIGTERM did not end it")
            return seen, program.usage, up


def gave_up(program):
    """Whether the program has ended with the line printed rather than a box: what it does when
    the box comes later than it waits for it. Any other end is the benchmark's failure."""
    if program.process.returncode is None and not program.wait(0):
        return False
    if program.process.returncode == NOT_SHOWN_STATUS:
        return True
    sys.exit(f"{program.process.args[-1]}: ended with {program.process.returncode} and no box")


@dataclass
class Subject:
    name: str
    command: list
    env: dict
    from_start: bool  # timed from its start, else from the end of its measurement
    terminal: bool  # also runs without a display
    mapped_ms: list = field(default_factory=list)
    busy_ms: list = field(default_factory=list)  # on the busy machine; None: no box, the line
    dialog_mb: list = field(default_factory=list)
    measuring_mb: list = field(default_factory=list)  # a program that shows its box apart
    terminal_mb: list = field(default_factory=list)


class Goal(NamedTuple):
    """A goal met where the figure, read from the program's and the floor's runs, is at most
    the bound. `asked` names {moment}, the dialog being shown, and {bound}; `shown` formats
    the figure."""
    asked: str
    figure: Callable[[Subject, Subject], float]
    shown: str
    bound: float


GOALS = [
    Goal("peak RSS of every dialog run ≤ {bound} MB",
         lambda program, floor: max(program.dialog_mb), "worst {:.1f} MB", 30),
    Goal("median end of measurement → {moment} ≤ {bound} ms",
         lambda program, floor: statistics.median(program.mapped_ms), "{:.0f} ms", 50),
    Goal("median end of measurement → {moment} ≤ {bound} × the floor's median start → "
         "{moment}",
         lambda program, floor: (statistics.median(program.mapped_ms)
                                 / statistics.median(floor.mapped_ms)), "{:.2f} ×", 1.2),
]


def peaks(pid):
    """The peaks of the process and of its child that shows the box, where it has one (else
    None), while the dialog is up."""
    box = children(pid)
    return peak_mb(pid), peak_mb(box[0]) if box else None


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


def timed_dialog(subject, display):
    """Milliseconds from the subject's start, or the end of its measurement, to its dialog
    being shown; None where the program printed the line instead."""
    with tempfile.NamedTemporaryFile(mode="r", prefix="dialog-cost.", suffix=".trace") as trace:
        shown = display.show(STRACE + ["-o", trace.name] + subject.command, subject.env, 0)
        if shown is None:
            return None
        mapped = shown[0]
        started, measured = trace_moments(trace, mapped)
    since = started if subject.from_start else measured
    if since is None:
        moment = "start" if subject.from_start else "end of measurement"
        sys.exit(f"{subject.name}: the trace shows no {moment}")
    return (mapped - since) * 1000


def terminal_run(subject):
    with Helper(subject.command, without_display(subject.env)) as program:
        if not program.wait(MAP_TIMEOUT_SECONDS):
            sys.exit(f"{subject.name}: the terminal run did not end")
        if program.process.returncode != NOT_SHOWN_STATUS:
            sys.exit(f"{subject.name}: the terminal run ended with {program.process.returncode}")
        return program.usage


def ratios(ours, floor):
    cells = []
    for a, b in zip(ours, floor):
        if not a or not b:
            cells += ["—", "—"]
            continue
        cells += [f"{statistics.median(a) / statistics.median(b):.2f}", f"{max(a) / max(b):.2f}"]
    return cells


def table(display, subjects):
    program, floor, floor_no_gl = subjects
    moment = "mapped" if display == "X11" else "first commit"
    lines = [f"| {display} | runs | to {moment}: median | worst | "
             "peak RSS, dialog: median | worst | "
             "peak RSS, measuring process: median | worst | peak RSS, terminal: median | worst |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for s in subjects:
        cells = ([s.name, str(len(s.mapped_ms))] + median_and_worst(s.mapped_ms, "ms", 0)
                 + median_and_worst(s.dialog_mb, "MB", 1)
                 + median_and_worst(s.measuring_mb, "MB", 1)
                 + median_and_worst(s.terminal_mb, "MB", 1))
        lines.append("| " + " | ".join(cells) + " |")
    shown_busy = [ms for ms in program.busy_ms if ms is not None]
    lines.append(f"| {program.name}, {BUSY} | {len(program.busy_ms)} | "
                 + " | ".join(median_and_worst(shown_busy, "ms", 0)) + " | | | | | | |")
    for other in (floor, floor_no_gl):
        mine = [program.mapped_ms, program.dialog_mb, [], program.terminal_mb]
        theirs = [other.mapped_ms, other.dialog_mb, [], other.terminal_mb]
        lines.append(f"| {program.name} / {other.name} | | " + " | ".join(ratios(mine, theirs))
                     + " |")
    shown = ("the X server maps the window" if display == "X11" else
             "weston receives the toplevel's first commit after its set_title")
    lines += ["",
              f"To {moment}: until {shown}; cpureport from the end of its measurement, the "
              "floor from its start. Peak RSS, dialog: for cpureport, of the process that shows "
              "its box (VmHWM while the box is up); the measuring process's apart.",
              f"{program.name}, {BUSY}: the same runs beside stress-ng at the same nice level, "
              f"timed only; {program.busy_ms.count(None)} of {len(program.busy_ms)} ended with "
              "no box, the program having given up on it 5 s after the measurement and printed "
              "the line (not counted in the figures).",
              "",
              "| goal | figure | met |",
              "|---|---|---|"]
    for goal in GOALS:
        figure = goal.figure(program, floor)
        lines.append(f"| {display}: {goal.asked.format(moment=moment, bound=goal.bound)} | "
                     f"{goal.shown.format(figure)} | {'yes' if figure <= goal.bound else 'NO'} |")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10, help="runs of each")
    parser.add_argument("--out", type=Path, default=OUT)
    parser.add_argument("--program", default=str(PROGRAM))
    parser.add_argument("--floor", default=str(BENCH_HELPERS / "floor_dialog"))
    parser.add_argument("--map-watch", default=str(BENCH_HELPERS / "map_watch"))
    args = parser.parse_args()
    end_on_signals()

    rows, tables = [], []
    with SessionBus() as bus:
        # GTK's defaults on each display, whatever the caller's session has set; the bus is the
        # benchmark's own, so that the accessibility bridge starts as on a desktop.
        base = without_display(os.environ)
        base.pop("GDK_GL", None)
        base["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        for kind in (X11, Wayland):
            with kind(args) as display:
                env = {**base, **display.env}
                no_gl = dict(env, GDK_GL="disable")
                # The terminal runs need no display: measured once, with the X11 rows.
                terminal = kind is X11
                subjects = [Subject("cpureport", [args.program], env, False, terminal),
                            Subject("floor", [args.floor], env, True, terminal),
                            Subject("floor with GDK_GL=disable", [args.floor], no_gl, True,
                                    False)]
                for run in range(1, args.runs + 1):
                    for s in subjects:
                        s.mapped_ms.append(timed_dialog(s, display))
                        shown = display.show(s.command, s.env, DRAW_SECONDS)
                        if None in (s.mapped_ms[-1], shown):
                            sys.exit(f"{s.name}: no box, the line printed, on the idle machine")
                        _, usage, (own_mb, box_mb) = shown
                        if box_mb is None:
                            s.dialog_mb.append(megabytes(usage.ru_maxrss))
                        else:
                            s.dialog_mb.append(box_mb)
                            s.measuring_mb.append(own_mb)
                        if s.terminal:
                            s.terminal_mb.append(megabytes(terminal_run(s).ru_maxrss))
                        rows.append({"display": display.name, "run": run, "subject": s.name,
                                     "to_shown_ms": s.mapped_ms[-1],
                                     "dialog_mb": s.dialog_mb[-1],
                                     "measuring_mb": s.measuring_mb[-1] if s.measuring_mb
                                     else "",
                                     "terminal_mb": s.terminal_mb[-1] if s.terminal else ""})
                    print(f"{display.name}: run {run} of {args.runs}", file=sys.stderr)
                program = subjects[0]
                # At the benchmark's own nice level, which the program keeps.
                with Load(per_processor=LOADED_WORKERS_PER_PROCESSOR):
                    for run in range(1, args.runs + 1):
                        program.busy_ms.append(timed_dialog(program, display))
                        rows.append({"display": display.name, "run": run,
                                     "subject": f"{program.name}, {BUSY}",
                                     "to_shown_ms": program.busy_ms[-1] if program.busy_ms[-1]
                                     is not None else "no box",
                                     "dialog_mb": "", "measuring_mb": "", "terminal_mb": ""})
                    print(f"{display.name}: {run} runs {BUSY}", file=sys.stderr)
                tables.append(table(display.name, subjects))

    args.out.mkdir(parents=True, exist_ok=True)
    with open(args.out / "dialog_cost_runs.csv", "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0]))
        writer.writeheader()
        writer.writerows(rows)
    text = "\n".join(tables)
    (args.out / "dialog_cost.md").write_text(text)
    print(text, end="")


if __name__ == "__main__":
    main()
