#!/usr/bin/env python3
"""How right is the number? Runs the program in several configurations, interleaved, and holds
each reported rate against a reference: the time-stamp counter's true rate over that very run,
read against CLOCK_MONOTONIC_RAW just before and just after it.

Prints a table (median, worst and spread of the error E = reported - reference, the share of
runs that show the reference rounded to whole MHz, the median wall time beyond the 2.5 s the
measurement must take) and peers' figures, and writes runs.csv, table.md and accuracy.png.

Run as root: the "priority granted" configurations need it, and the "refused" ones drop to
the unprivileged user nobody through setpriv. So do the "through RealtimeKit" ones, which ask
the real rtkit-daemon on a private system bus that the benchmark starts for them (with the
test's own set-up script) and check that the program ran under SCHED_RR.

The "loaded" rows run with no priority (as nobody) beside three busy stress-ng workers a
processor, at the program's own nice value (0) and above it (-10), as a busy server's services
or a virtual machine may be: there the sleeps end late, and the goal is that every run either
shows the reference rounded or carries the program's word on standard error whose bound (how
high the rate may read) covers its error. Each row says how many runs carried the word.

Beside each run, stall_watch wakes every 2 ms at a real-time level above everything else. A run
in which even it woke 20 ms or more late saw the machine itself stop: on a virtual machine, the
host holding a processor, which no priority inside helps. (The development machine's host does
this for exactly 100 ms at a time, only while every processor is busy: a quota on the guest.)
Such a run is shown in its own column and does not count towards the goal; the configuration
runs again instead, up to three times its count in all, so that each row holds the runs that
measured the program rather than the host.

The Wine rows run the Windows program in the Windows tests' own Wine session
(tests/win32/wine_session.sh, on the Windows build's folder): directly where this host runs
32-bit code, or, with --wine-in-vm, in the session's VM, one boot for all their runs. Their
reference is the Linux program's figure (--print), run in the same place just before each run:
exact against the kernel's own calibration of the counter, and, in the VM, the only clock that
means anything there. Their stall watcher runs where they run (in the VM, the host's own
cannot see the VM's processors held), beside both programs. Not beside a test run of the same
Windows build, whose session it is.
"""

import argparse
import csv
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import KW_ONLY, dataclass, field
from pathlib import Path

from harness import (AS_NOBODY, BENCH_HELPERS, BOX_TITLE, BUILD, LOADED_WORKERS_PER_PROCESSOR,
                     OUT, PROGRAM, SOURCE, Helper, Load, Xvfb, children, copy_for_nobody,
                     cpuinfo_mhz, end_on_signals, policy_of, wait_for)

MEASUREMENT_SECONDS = 2.5  # five sleeps of 500 ms
REPORT_LINE = r"(.{12}) at ([0-9]+) MHz"  # the vendor and the rate
REPORT = re.compile(f"^{REPORT_LINE}$")
# The Linux program's word after the measurement, where its sleeps may have moved the figure.
LATE_WORD = re.compile(r"^cpureport: the sleeps ended [0-9.]+ ms late in all \(.*\); "
                       r"the rate may read up to ([0-9]+) MHz high$", re.MULTILINE)
WINE_BOX_TEXT = re.compile(f'MSGBOX_OnInit.*?L"({REPORT_LINE})"')
NO_SYSTEM_BUS = "unix:path=/nonexistent/cpureport-bench-bus"  # no RealtimeKit for the others
REALTIME_KIT_BUS = SOURCE / "tests/lib/realtime_kit_bus.sh"
WINE_MODE = SOURCE / "tests/lib/wine_mode.sh"
WINE_SESSION = SOURCE / "tests/win32/wine_session.sh"
WINE_SESSION_SECONDS = 1800  # a first start in the VM may make its prefix: minutes
WINE_BOX_SECONDS = 240  # in the VM a run needs most of a minute to show its box
POLICY_SAMPLED_AFTER = 1.2  # seconds: within the measurement
STALL_MS = 20  # a wake-up this late at stall_watch's level: nothing in the machine ran
ATTEMPTS_PER_RUN = 3  # a configuration gives up after this many times its count of runs
BOX_NAME = f"^{BOX_TITLE}$"  # as xdotool searches for it
BOX_SHOWN_SECONDS = 30  # for the box process's box, once the measurement is over
BUS_START_SECONDS = 15  # for the private system bus and its daemons


def exact_share_at_least(share):
    """A goal met where at least `share` of the runs show the reference rounded."""
    return lambda runs: sum(r["exact"] for r in runs) / len(runs) >= share


def error_within(median_mhz, worst_mhz):
    """A goal met where the median |E| and the worst |E| stay within these bounds."""
    def met(runs):
        errors = [r["error"] for r in runs]
        return abs(statistics.median(errors)) <= median_mhz and max(map(abs, errors)) <= worst_mhz
    return met


# Each goal by the name the table shows, judging a configuration's counted runs (never none).
GOALS = {
    "all exact": exact_share_at_least(1.0),
    "9 in 10 exact": exact_share_at_least(0.9),
    "19 in 20 exact": exact_share_at_least(0.95),
    "exact, or the word covers": lambda runs: all(r["exact"] or r["covered"] for r in runs),
    "median within 1, worst within 3": error_within(1, 3),
}


@dataclass
class Config:
    name: str
    _: KW_ONLY  # the rest by name
    goal: str  # a name in GOALS
    windows: bool = False  # the Windows program under Wine, else the native one
    privileged: bool = False  # run as root, the priority granted; else as nobody
    busy: bool = False  # every processor kept busy by stress-ng beside the run
    runs: list = field(default_factory=list)
    not_run: str = ""  # why the configuration could not run here
    realtime_kit: bool = False  # unprivileged, asking RealtimeKit on the private bus
    # With a display: the program's box process loads GTK while it measures. The line is had
    # by killing that process once the box is mapped, after the measurement.
    box: bool = False
    # Loaded rows: LOADED_WORKERS_PER_PROCESSOR stress-ng workers a processor at this nice
    # value, rather than one a processor; None for the others.
    load_nice: int = None
    wanted: int = 0  # runs to count, set from the command line

    def __post_init__(self):
        if self.goal not in GOALS:
            raise ValueError(f"{self.name}: unknown goal {self.goal!r}")

    def counted(self):
        """The runs in which the machine did not stop: those that measured the program."""
        return [r for r in self.runs if not r["stalled"]]

    def stalled(self):
        return [r for r in self.runs if r["stalled"]]

    def needs_runs(self):
        return (len(self.counted()) < self.wanted
                and len(self.runs) < ATTEMPTS_PER_RUN * self.wanted)

    def check(self):
        """Whether the counted runs meet the goal; None where the host left too few alone to
        judge."""
        counted = self.counted()
        if not counted or len(counted) < self.wanted:
            return None
        return GOALS[self.goal](counted)

    def verdict(self):
        """The "met" cell of a row that has counted runs."""
        met = self.check()
        if met is None:
            return "not judged: too few runs the host left alone"
        return "yes" if met else "NO"


CONFIGS = [
    Config("native, priority granted, idle", privileged=True, goal="all exact"),
    Config("native, priority granted, busy", privileged=True, busy=True, goal="all exact"),
    Config("native, priority refused, idle", goal="9 in 10 exact"),
    Config("native, priority refused, busy", busy=True, goal="19 in 20 exact"),
    Config("native, priority granted, busy, box process", privileged=True, busy=True,
           box=True, goal="all exact"),
    Config("native, priority refused, busy, box process", busy=True, box=True,
           goal="19 in 20 exact"),
    Config("native, no priority, loaded at nice 0", busy=True, load_nice=0,
           goal="exact, or the word covers"),
    Config("native, no priority, loaded at nice -10", busy=True, load_nice=-10,
           goal="exact, or the word covers"),
    Config("priority through RealtimeKit, idle", realtime_kit=True, goal="all exact"),
    Config("priority through RealtimeKit, busy", realtime_kit=True, busy=True,
           goal="all exact"),
    # Against the Linux program in the same place, as tests/win32/side_by_side_test.sh holds it.
    Config("Windows under Wine, idle", windows=True, privileged=True,
           goal="median within 1, worst within 3"),
    Config("Windows under Wine, busy", windows=True, privileged=True, busy=True,
           goal="median within 1, worst within 3"),
]


def mark(tsc_mark):
    cycles, nanoseconds = subprocess.run([tsc_mark], check=True, capture_output=True,
                                         text=True).stdout.split()
    return int(cycles), int(nanoseconds)


def why_wine_cannot_run(windows, in_vm):
    """The reason the Windows program cannot run here, or "" where it can: how Wine runs here
    is the tests' decision (direct, in a VM, or not at all)."""
    if not Path(windows).exists():
        return f"{windows} is not built"
    if not WineSession.wrapper(windows).exists():
        return f"no Wine session for {windows} (configure the win32 preset with BUILD_TESTING)"
    decided = subprocess.run([str(WINE_MODE)], capture_output=True, text=True,
                             check=True).stdout.splitlines()
    if decided[0] == "direct":
        return ""
    # The tests run Wine in a VM here, whose CPU is emulated: its clock rate means something
    # only against the Linux program's in the same guest, which takes minutes to set up.
    if decided[0] == "vm":
        return "" if in_vm else "only in an emulated CPU on this host"
    return decided[1]


class WineSession:
    """The Windows tests' Wine session, and a copy of the Linux program where it can reach it:
    in the Windows build's folder, which the VM shares (it sees the host's /tmp, where a
    private clone may live, as empty). close() ends the session, which a failed start does
    itself."""

    @staticmethod
    def wrapper(windows):
        return Path(windows).parent / "wine/wine-run.sh"

    def __init__(self, windows, native, stall_watch):
        self.dir = self.wrapper(windows).parent
        self.native = Path(windows).parent / "bench-side-by-side/cpureport"
        self.native.parent.mkdir(exist_ok=True)
        shutil.copy(native, self.native)
        watch = shutil.copy(stall_watch, self.native.parent)
        # Each command with the stall watcher beside it, whose latest wake-up (µs) ends the
        # output, as tests/win32/side_by_side_test.sh runs them.
        self.run_command = [str(self.wrapper(windows)), "bash", "-c",
                            '"$1" & watch=$!; shift; "$@"; status=$?; '
                            'kill -TERM "$watch"; wait "$watch"; exit "$status"',
                            "watched", str(watch)]
        self.plain_command = [str(self.wrapper(windows))]
        with tempfile.TemporaryFile(mode="w+") as log:
            started = subprocess.run(["bash", str(WINE_SESSION), "start", str(self.dir)],
                                     stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                     timeout=WINE_SESSION_SECONDS)
            if started.returncode != 0:
                log.seek(0)
                sys.exit(f"the Wine session did not start:\n{log.read()}")
        # As the side-by-side test does: the VM's processors ahead of the host's ordinary
        # load while its rounds run (as root; where Wine runs directly this does nothing).
        if os.geteuid() == 0:
            subprocess.run(self.plain_command + ["--priority", "-10"], check=True)

    def linux(self):
        """The Linux program's line, from where Wine runs, and the stall watcher's figure."""
        lines = subprocess.run(self.run_command + [str(self.native), "--print"],
                               stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=300).stdout.splitlines()
        return (lines[0] if len(lines) > 1 else ""), int(lines[-1]) if lines else 0

    def windows(self, program):
        """Runs the program until its box appears, dismisses it; returns the box's text and
        the stall watcher's figure."""
        env = dict(os.environ, WINEDEBUG="-all,+msgbox")
        # The trace goes to a file: Wine's helper processes may keep a pipe open long after.
        with tempfile.TemporaryFile(mode="w+") as trace, \
                tempfile.TemporaryFile(mode="w+") as out:
            process = subprocess.Popen(self.run_command + ["wine", program], env=env,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=trace)
            try:
                found = subprocess.run(self.plain_command + ["xdotool", "search", "--sync",
                                                             "--name", BOX_NAME],
                                       stdin=subprocess.DEVNULL, capture_output=True,
                                       timeout=WINE_BOX_SECONDS)
                if found.returncode != 0:
                    trace.seek(0)
                    sys.exit(f"no box from the Windows program under Wine:\n{trace.read()}")
                subprocess.run(self.plain_command + ["xdotool", "search", "--name",
                                                     BOX_NAME, "key", "Return"],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                process.wait(timeout=60)
            finally:
                if process.poll() is None:
                    process.terminate()  # the wrapper asks the VM to end it too
                    process.wait(timeout=30)
            trace.seek(0)
            found = WINE_BOX_TEXT.search(trace.read())
            out.seek(0)
            stall = out.read().splitlines()
        return found.group(1) if found else "", int(stall[-1]) if stall else 0

    def close(self):
        subprocess.run(["bash", str(WINE_SESSION), "stop", str(self.dir)],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        shutil.rmtree(self.native.parent, ignore_errors=True)


class RealtimeKitBus:
    """A private system bus with rtkit-daemon and polkitd on it, started by the same script as
    the RealtimeKit test. `skipped` says why it cannot run here (no root, packages missing); a
    daemon that fails to start ends the benchmark with its log. close() ends it all."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="cpureport-bench-bus.")
        self.address = ""
        self.skipped = ""
        self.helper = Helper(
            ["bash", str(REALTIME_KIT_BUS), self.dir, "org.freedesktop.RealtimeKit1."],
            os.environ)
        wait_for(lambda: self.said() or self.helper.wait(0), BUS_START_SECONDS)
        said = self.said()
        if said is None or said[0] == "failed":
            self.close()
            sys.exit("the RealtimeKit rows cannot run: "
                     + (said[1] if said else "the private bus did not come up"))
        setattr(self, *said)

    def said(self):
        """What the set-up script has written, as ("address", ADDRESS), ("skipped", WHY) or
        ("failed", LOG); None before it has written anything."""
        for name in ("address", "skipped", "failed"):
            found = Path(self.dir, name)
            if found.exists():
                return name, found.read_text().strip()
        return None

    def close(self):
        self.helper.stop(30)  # the script answers TERM by ending its daemons
        shutil.rmtree(self.dir, ignore_errors=True)


def run_native(config, args, env):
    """Runs the native program; returns its line and, through RealtimeKit, its policy part way
    through measuring. The others are not looked at: the look wakes this process, in the
    program's own session, in the middle of an ordinary run."""
    command = [args.native] if config.privileged else AS_NOBODY + [args.native_for_nobody]
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    policy = ""
    if config.realtime_kit:
        time.sleep(POLICY_SAMPLED_AFTER)
        policy = policy_of(process.pid)
    if config.box:
        end_box_process(process, env)
    text, errors = process.communicate(timeout=60)
    word = LATE_WORD.search(errors)
    return text.strip(), policy, int(word.group(1)) if word else None


def end_box_process(process, env):
    """Once the box is mapped, after the measurement, kills the process that shows it: the
    program then prints its line. Nothing is asked of the display before the measurement's
    2.5 s are over."""
    time.sleep(MEASUREMENT_SECONDS)
    shown = wait_for(
        lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", BOX_NAME],
                               env=env, capture_output=True, text=True).stdout.split(),
        BOX_SHOWN_SECONDS)
    if not shown:
        sys.exit(f"the box process showed no box in {BOX_SHOWN_SECONDS} s")
    for child in children(process.pid):
        os.kill(child, signal.SIGKILL)


def run_once(config, args, wine, no_display, bus, box_display):
    # No display, not even through $XDG_RUNTIME_DIR/wayland-0: the report comes as a line.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_RUNTIME_DIR"] = no_display
    env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address if config.realtime_kit else NO_SYSTEM_BUS
    if config.box:
        env.update(DISPLAY=box_display.display, GDK_BACKEND="x11",
                   DBUS_SESSION_BUS_ADDRESS="disabled:")  # no bus, and none launched
    policy = ""
    word_bound = None
    loaded = config.load_nice is not None
    workers = LOADED_WORKERS_PER_PROCESSOR if loaded else 1
    with Load(config.busy, workers, config.load_nice or 0):
        watch = subprocess.Popen([args.stall_watch], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                 start_new_session=True)
        try:
            if config.windows:
                linux_text, linux_stall_us = wine.linux()
            cycles0, ns0 = mark(args.tsc_mark)
            start = time.monotonic()
            if config.windows:
                text, guest_stall_us = wine.windows(args.windows)
            else:
                text, policy, word_bound = run_native(config, args, env)
            wall = time.monotonic() - start
            cycles1, ns1 = mark(args.tsc_mark)
        finally:
            watch.terminate()
            stall_us = int(watch.communicate(timeout=30)[0] or 0)
    if config.windows:  # the watch where both programs ran
        stall_us = max(stall_us, linux_stall_us, guest_stall_us)
    reference = (cycles1 - cycles0) * 1000.0 / (ns1 - ns0)
    if config.windows:
        found = REPORT.match(linux_text)
        if not found:
            sys.exit(f"{config.name}: the Linux program beside it said {linux_text!r}")
        reference = float(found.group(2))
    found = REPORT.match(text)
    if not found:
        sys.exit(f"{config.name}: unexpected output {text!r}")
    if config.realtime_kit and not policy.startswith("RR "):
        sys.exit(f"{config.name}: measured under {policy}, not RealtimeKit's SCHED_RR")
    reported = int(found.group(2))
    error = reported - reference
    return {"config": config.name, "reported": reported, "reference": round(reference, 3),
            "error": error, "exact": reported == round(reference), "word": word_bound,
            "covered": word_bound is not None and error <= word_bound,
            "overhead_ms": (wall - MEASUREMENT_SECONDS) * 1000, "policy": policy,
            "stall_ms": stall_us / 1000, "stalled": stall_us >= STALL_MS * 1000}


def kernel_tsc_mhz():
    try:
        log = subprocess.run(["dmesg"], capture_output=True, text=True).stdout
    except FileNotFoundError:
        return None
    refined = re.findall(r"Refined TSC clocksource calibration: ([0-9.]+) MHz", log)
    detected = re.findall(r"tsc: Detected ([0-9.]+) MHz", log)
    found = refined or detected
    return float(found[-1]) if found else None


def peers(args):
    """Other figures for the same processor, taken in the same session."""
    figures = {}
    figures["Abseil NominalCPUFrequency"] = float(
        subprocess.run([args.abseil], capture_output=True, text=True, check=True).stdout)
    cpuinfo = cpuinfo_mhz()
    if cpuinfo is not None:
        figures["/proc/cpuinfo cpu MHz"] = cpuinfo
    lscpu = re.findall(r"CPU MHz:\s*([0-9.]+)",
                       subprocess.run(["lscpu"], capture_output=True, text=True).stdout)
    if lscpu:
        figures["lscpu CPU MHz"] = float(lscpu[0])
    return figures


def table(configs, peer_runs, reference, kernel):
    lines = ["| configuration | runs | median E | worst E | spread | = rounded reference | "
             "the word | of the others, the word covers | median overhead | "
             "runs the host stalled (not counted) | goal | met |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for c in configs:
        if not c.runs:
            lines.append(f"| {c.name} | 0 | | | | | | | | | {c.goal} | not run: "
                         f"{c.not_run or 'no runs'} |")
            continue
        stalled = c.stalled()
        stalled_cell = str(len(stalled))
        if stalled:
            stalled_cell += (f": {sum(r['exact'] for r in stalled)} exact, worst E "
                             f"{max((r['error'] for r in stalled), key=abs):+.2f}")
        counted = c.counted()
        if not counted:
            lines.append(f"| {c.name} | 0 | | | | | | | | {stalled_cell} | {c.goal} | "
                         f"not judged: the host stalled every run |")
            continue
        errors = [r["error"] for r in counted]
        exact = sum(r["exact"] for r in counted)
        worded = sum(r.get("word") is not None for r in counted)
        covered = sum(r.get("covered", False) for r in counted if not r["exact"])
        lines.append(
            f"| {c.name} | {len(errors)} | {statistics.median(errors):+.2f} | "
            f"{max(errors, key=abs):+.2f} | {max(errors) - min(errors):.2f} | "
            f"{exact}/{len(errors)} | {worded}/{len(errors)} | "
            f"{covered}/{len(errors) - exact} | "
            f"{statistics.median(r['overhead_ms'] for r in counted):.0f} ms | {stalled_cell} | "
            f"{c.goal} | {c.verdict()} |")
    lines += ["", f"Reference (median over all runs): {reference:.3f} MHz"
              + (f"; kernel's TSC figure (dmesg): {kernel:.3f} MHz, "
                 f"{(reference - kernel) / kernel * 1e6:+.1f} ppm off" if kernel else
                 "; kernel's TSC figure: not readable"), "",
              "| peer | median | median - reference |", "|---|---|---|"]
    for name in sorted({n for run in peer_runs for n in run}):
        values = [run[name] for run in peer_runs if name in run]
        lines.append(f"| {name} | {statistics.median(values):.3f} | "
                     f"{statistics.median(values) - reference:+.3f} |")
    return "\n".join(lines)


def plot(configs, out_dir):
    """Plots the counted runs of each configuration that has any. Where the host stalled
    every run there is nothing to plot: the picture says so, and so does the return value."""
    series = []
    for index, c in enumerate(configs):
        if not c.counted():
            continue
        data = out_dir / f"series{index}.dat"
        data.write_text("".join(f"{i + 1} {r['error']}\n" for i, r in enumerate(c.counted())))
        series.append(f"'{data}' using 1:2 with linespoints title '{c.name}'")
    title = "Reported rate minus reference, per run the host did not stall"
    if not series:
        title += ": nothing to plot, the host stalled every run"
    script = [
        "set terminal pngcairo size 900,500 font 'DejaVu Sans,10'",
        f"set output '{out_dir / 'accuracy.png'}'",
        f"set title '{title}'",
        "set xlabel 'run'", "set ylabel 'E (MHz)'", "set grid", "set key outside right",
        "set xtics 1", "set yrange [*<-1.5:1.5<*]",  # one MHz either way stays readable
        "plot " + "".join(f"{s}, " for s in series) + "0 with lines lt 0 notitle",
    ]
    subprocess.run(["gnuplot"], input="\n".join(script), text=True, check=True)
    return bool(series)


def main():
    end_on_signals()
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=10, help="runs per configuration")
    parser.add_argument("--busy-runs", type=int,
                        help="runs per configuration with every core busy (default: --runs)")
    parser.add_argument("--native", default=str(PROGRAM))
    parser.add_argument("--windows", default=str(BUILD / "win32/cpureport.exe"))
    parser.add_argument("--tsc-mark", default=str(BENCH_HELPERS / "tsc_mark"))
    parser.add_argument("--stall-watch", default=str(BENCH_HELPERS / "stall_watch"))
    parser.add_argument("--abseil", default=str(BENCH_HELPERS / "abseil_estimate"))
    parser.add_argument("--out", default=str(OUT))
    parser.add_argument("--configs", default="",
                        help="run only the configurations whose name matches this pattern")
    parser.add_argument("--wine-in-vm", action="store_true",
                        help="run the Wine rows in the tests' VM where this host cannot run "
                             "32-bit code (minutes more)")
    args = parser.parse_args()
    out_dir = Path(args.out)
    out_dir.mkdir(parents=True, exist_ok=True)

    configs = [c for c in CONFIGS if re.search(args.configs, c.name)]
    if os.geteuid() != 0:
        print("not root: the configurations with the priority granted are left out")
        configs = [c for c in configs if not c.privileged or c.windows]
    wine_reason = why_wine_cannot_run(args.windows, args.wine_in_vm)
    for c in configs:
        if c.windows and wine_reason:
            c.not_run = wine_reason
    if wine_reason:
        print(f"the Windows rows are not run: {wine_reason}"
              + ("; --wine-in-vm runs them in the VM" if "emulated" in wine_reason else ""))
    bus = None
    if any(c.realtime_kit for c in configs):
        bus = RealtimeKitBus() if os.geteuid() == 0 else None
        bus_reason = bus.skipped if bus else "needs root, to start rtkit-daemon"
        for c in configs:
            if c.realtime_kit and bus_reason:
                c.not_run = bus_reason
        if bus_reason:
            print(f"the RealtimeKit rows are not run: {bus_reason}")
    busy_runs = args.runs if args.busy_runs is None else args.busy_runs
    running = [c for c in configs if not c.not_run]
    for c in running:
        c.wanted = busy_runs if c.busy else args.runs
    no_display = tempfile.mkdtemp(prefix="cpureport-bench-no-display.")
    args.native_for_nobody = copy_for_nobody(args.native)
    wine = None
    box_display = None
    peer_runs = []
    try:
        wine = (WineSession(args.windows, args.native, args.stall_watch)
                if any(c.windows for c in running) else None)
        if any(c.box for c in running):
            box_display = Xvfb().__enter__()
        while pending := [c for c in running if c.needs_runs()]:
            peer_runs.append(peers(args))
            for c in pending:  # interleaved, so that drift hits every configuration alike
                result = run_once(c, args, wine, no_display, bus, box_display)
                c.runs.append(result)
                stall = (f", the host stalled for {result['stall_ms']:.0f} ms: not counted"
                         if result["stalled"] else "")
                word = ("" if result["word"] is None else
                        f", the word: up to {result['word']} MHz high")
                print(f"run {len(c.runs)}: {c.name}: {result['reported']} MHz, reference "
                      f"{result['reference']:.3f}, E {result['error']:+.3f}, overhead "
                      f"{result['overhead_ms']:.0f} ms{word}{stall}", flush=True)
    finally:
        if box_display:
            box_display.__exit__(None, None, None)
        if wine:
            wine.close()
        if bus:
            bus.close()
        os.rmdir(no_display)
        shutil.rmtree(Path(args.native_for_nobody).parent)

    reference = statistics.median(r["reference"] for c in running for r in c.runs)
    report = table(configs, peer_runs, reference, kernel_tsc_mhz())
    print()
    print(report)
    (out_dir / "table.md").write_text(report + "\n")
    with open(out_dir / "runs.csv", "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(running[0].runs[0]))
        writer.writeheader()
        for c in running:
            writer.writerows(c.runs)
    if not plot(configs, out_dir):
        print("nothing to plot: the host stalled every run")
    print(f"\nwrote {out_dir / 'table.md'}, {out_dir / 'runs.csv'}, {out_dir / 'accuracy.png'}")


if __name__ == "__main__":
    main()
