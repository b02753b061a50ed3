#!/usr/bin/python3
"""An accessibility bus launcher that never answers: it owns org.a11y.Bus on the message bus at
ADDRESS, and keeps every GetAddress call without replying, as a launcher stuck on its way to
starting the accessibility bus does. Prints "ready" once the name is owned; runs until killed.

Usage: silent_a11y_service.py ADDRESS
"""

import sys

from gi.repository import Gio, GLib

INTERFACE = """<node><interface name="org.a11y.Bus">
  <method name="GetAddress"><arg type="s" direction="out"/></method>
</interface></node>"""


def main():
    bus = Gio.DBusConnection.new_for_address_sync(
        sys.argv[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    kept = []  # the calls, held unanswered
    bus.register_object("/org/a11y/bus", Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0],
                        lambda *call: kept.append(call[-1]), None, None)
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "RequestName", GLib.Variant("(su)", ("org.a11y.Bus", 4)), None,
                  Gio.DBusCallFlags.NONE, -1, None)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
