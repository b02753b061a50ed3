#!/usr/bin/python3
"""Reads a program's "CPU info" dialog as a screen reader does, through AT-SPI, and then presses
its button through the same interface (the "click" action), as a screen reader's user would.

Prints one line of JSON: the window's role, the text of every label on screen, and the name of
every push button. Exits 1 with the reason where no such window appears within the time, and
ENDED_STATUS where the program ends first (as it does, printing the line, where it gives up on a
box that comes late).

The window may be the program's own or a child process's.

Usage: atspi_dialog.py PID SECONDS [--click|--no-click]
"""

import json
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# get_action_name is marked deprecated in favour of a get_name that this AT-SPI does not have.
warnings.simplefilter("ignore", DeprecationWarning)

TITLE = "CPU info"
POLL_SECONDS = 0.1
ENDED_STATUS = 3
CALL_TIMEOUT_MS = 5000  # each question to the program; a stuck one must not stop the test


def children(accessible):
    for index in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(index)
        if child is not None:
            yield child


def showing(accessible):
    return accessible.get_state_set().contains(Atspi.StateType.SHOWING)


def descendants(accessible):
    for child in children(accessible):
        yield child
        yield from descendants(child)


def program_and_children(pid):
    """The program's process and its children, one of which shows its box."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as listed:
            return {pid, *map(int, listed.read().split())}
    except OSError:
        return {pid}


def find_window(pid):
    """The program's top-level window titled TITLE, once its button is on screen; else None."""
    desktop = Atspi.get_desktop(0)
    processes = program_and_children(pid)
    for application in children(desktop):
        if application.get_process_id() not in processes:
            continue
        for window in children(application):
            if window.get_name() != TITLE:
                continue
            if any(d.get_role() == Atspi.Role.PUSH_BUTTON and showing(d)
                   for d in descendants(window)):
                return window
    return None


def ended(pid):
    """Whether the process has ended: gone, or a zombie its parent has not yet waited for."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def main():
    pid, seconds = int(sys.argv[1]), float(sys.argv[2])
    click = len(sys.argv) > 3 and sys.argv[3] == "--click"
    Atspi.set_timeout(CALL_TIMEOUT_MS, CALL_TIMEOUT_MS)
    deadline = time.monotonic() + seconds
    window = None
    while window is None:
        try:
            window = find_window(pid)
        except gi.repository.GLib.Error:
            window = None  # the program is still starting, or its bridge is not ready
        if window is None:
            if ended(pid):
                print(f"process {pid} ended with no window '{TITLE}' seen", file=sys.stderr)
                sys.exit(ENDED_STATUS)
            if time.monotonic() > deadline:
                sys.exit(f"no window '{TITLE}' of process {pid} seen through AT-SPI in {seconds} s")
            time.sleep(POLL_SECONDS)

    on_screen = [d for d in descendants(window) if showing(d)]
    labels = [d.get_name() for d in on_screen if d.get_role() == Atspi.Role.LABEL]
    buttons = [d for d in on_screen if d.get_role() == Atspi.Role.PUSH_BUTTON]
    print(json.dumps({"role": window.get_role_name(), "name": window.get_name(),
                      "labels": labels, "buttons": [b.get_name() for b in buttons]}), flush=True)
    if click:
        if len(buttons) != 1:
            sys.exit(f"{len(buttons)} buttons: nothing clicked")
        action = buttons[0].get_action_iface()
        names = [action.get_action_name(i) for i in range(action.get_n_actions())]
        if "click" not in names:
            sys.exit(f"the button has no 'click' action, only {names}")
        action.do_action(names.index("click"))


if __name__ == "__main__":
    main()
