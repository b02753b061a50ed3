#!/usr/bin/python3
"""A Wayland compositor lost just as the client has something to send: a proxy in front of a
real compositor that passes one client's connection through (descriptors included), and once
the client has titled its window TITLE, passes on the compositor's next events (the window's
configure) and hangs up at once. The client reads those events, answers them (it acknowledges
the configure and draws), and finds the connection gone as it flushes its answer.

Usage: wayland_cut_proxy.py UPSTREAM_SOCKET LISTEN_SOCKET TITLE
"""

import array
import selectors
import socket
import sys

CHUNK = 65536
MAX_FDS = 28  # libwayland's own limit per message


def forward(source, target):
    """Passes one chunk, with its descriptors, from source to target; False at the end."""
    fds = array.array("i")
    data, ancillary, _, _ = source.recvmsg(CHUNK, socket.CMSG_LEN(MAX_FDS * fds.itemsize))
    if not data:
        return None
    for level, kind, payload in ancillary:
        if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
            fds.frombytes(payload[:len(payload) - len(payload) % fds.itemsize])
    target.sendmsg([data], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, fds)] if fds else [])
    return data


def main():
    upstream_path, listen_path, title = sys.argv[1], sys.argv[2], sys.argv[3].encode()
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(listen_path)
    server.listen(1)
    client, _ = server.accept()
    upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    upstream.connect(upstream_path)

    selector = selectors.DefaultSelector()
    selector.register(client, selectors.EVENT_READ, upstream)
    selector.register(upstream, selectors.EVENT_READ, client)
    titled = False
    while True:
        for key, _ in selector.select():
            data = forward(key.fileobj, key.data)
            if data is None:
                return
            if key.fileobj is client:
                titled = titled or title in data
            elif titled:
                client.close()  # lost, with the client's answer to these events still to come
                return


if __name__ == "__main__":
    main()
