#!/usr/bin/python3
"""A message bus that stops answering: a proxy in front of a real bus daemon that passes each
client's connection through until a chosen point, then passes nothing more either way, and
holds the connection open, as a wedged daemon does.

  after-auth  the authentication is passed, both ways; from the client's BEGIN on, nothing (so
              its Hello is never answered)
  first-only  the first connection is passed whole, both ways, for as long as it lasts; every
              later one is accepted and never answered (a bus that answers a first check, then
              wedges)

Listens on LISTEN_SOCKET (made reachable by anyone), serves any number of clients until
killed.

A socket that never answers from the first is silent_socket.py.

Usage: bus_stall_proxy.py after-auth|first-only UPSTREAM_SOCKET LISTEN_SOCKET
"""

import os
import selectors
import socket
import sys

CHUNK = 65536
BEGIN = b"BEGIN\r\n"


def main():
    mode, upstream_path, listen_path = sys.argv[1], sys.argv[2], sys.argv[3]
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(listen_path)
    os.chmod(listen_path, 0o777)
    server.listen(64)
    print("listening", flush=True)  # the test waits for this word, not the socket file
    selector = selectors.DefaultSelector()
    selector.register(server, selectors.EVENT_READ, None)
    held = []  # every connection stays open, answered or not
    accepted = 0
    while True:
        for key, _ in selector.select():
            if key.data is None:
                client, _ = server.accept()
                held.append(client)
                accepted += 1
                if mode == "after-auth" or (mode == "first-only" and accepted == 1):
                    upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    upstream.connect(upstream_path)
                    held.append(upstream)
                    selector.register(client, selectors.EVENT_READ, (upstream, True))
                    selector.register(upstream, selectors.EVENT_READ, (client, False))
                continue
            target, from_client = key.data
            data = key.fileobj.recv(CHUNK)
            if not data:
                selector.unregister(key.fileobj)
                continue
            if mode == "after-auth" and from_client and BEGIN in data:
                # The authentication ends here: up to BEGIN goes on, the rest is kept back.
                target.sendall(data[:data.index(BEGIN) + len(BEGIN)])
                selector.unregister(key.fileobj)
                selector.unregister(target)
                continue
            target.sendall(data)


if __name__ == "__main__":
    main()
