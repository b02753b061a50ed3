#!/usr/bin/python3
"""An X display that is lost at a chosen moment: a proxy in front of a real X server that
passes one client's connection through, and drops it once the client has sent a given number
of bytes, as a server that ends or a network that fails would.

Listens on the first free TCP display (port 6000 + N, loopback only), writes N and a newline to
the descriptor given, serves one client and exits.

Usage: x_cut_proxy.py SERVER_DISPLAY_NUMBER CUT_AFTER_BYTES NUMBER_FD
"""

import os
import selectors
import socket
import sys

X_TCP_PORT = 6000
FIRST_DISPLAY = 100  # above those servers of a desktop or a test usually take
LAST_DISPLAY = 999


def listen():
    for number in range(FIRST_DISPLAY, LAST_DISPLAY + 1):
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            server.bind(("127.0.0.1", X_TCP_PORT + number))
        except OSError:
            server.close()
            continue
        server.listen(1)
        return number, server
    sys.exit("no free display number")


def main():
    target, cut_after, number_fd = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    number, server = listen()
    with os.fdopen(number_fd, "w") as report:
        report.write(f"{number}\n")
    client, _ = server.accept()
    upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    upstream.connect(f"/tmp/.X11-unix/X{target}")

    sent = 0
    selector = selectors.DefaultSelector()
    selector.register(client, selectors.EVENT_READ, upstream)
    selector.register(upstream, selectors.EVENT_READ, client)
    while sent < cut_after:
        for key, _ in selector.select():
            data = key.fileobj.recv(65536)
            if not data:
                return
            if key.fileobj is client:
                data = data[:cut_after - sent]
                sent += len(data)
            key.data.sendall(data)
    # Lost: both ends closed at once, with whatever the client sent last left unanswered.
    client.shutdown(socket.SHUT_RDWR)


if __name__ == "__main__":
    main()
