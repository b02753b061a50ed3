#!/usr/bin/python3
"""A socket that takes every connection and never answers, as a server does that is stopped or
wedged (an X server, a compositor, a message bus): each client is accepted and held open, and
nothing is read from it or written to it, until killed.

  unix PATH         listens on the Unix socket PATH, made reachable by anyone
  tcp FIRST LAST    listens on the first free port of 127.0.0.1 from FIRST to LAST

Writes "ready", or the port taken, to READY_FILE once it listens (whole, by a rename).

Usage: silent_socket.py READY_FILE unix PATH | READY_FILE tcp FIRST LAST
"""

import os
import socket
import sys


def listening(kind, arguments):
    """The listening socket, and what to say once it listens."""
    if kind == "unix":
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(arguments[0])
        os.chmod(arguments[0], 0o777)
        return server, "ready"
    for port in range(int(arguments[0]), int(arguments[1]) + 1):
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            server.bind(("127.0.0.1", port))
            return server, str(port)
        except OSError:
            server.close()
    sys.exit("no free port from %s to %s" % tuple(arguments))


def main():
    ready_file, kind, arguments = sys.argv[1], sys.argv[2], sys.argv[3:]
    server, said = listening(kind, arguments)
    server.listen(64)
    with open(ready_file + ".part", "w") as ready:
        ready.write(said + "\n")
    os.rename(ready_file + ".part", ready_file)
    held = []  # every connection stays open, unanswered
    while True:
        held.append(server.accept())


if __name__ == "__main__":
    main()
