#!/usr/bin/python3
"""A Wayland compositor lost just as the client has something to send: a proxy in front of a
real compositor that passes one client's connection through (descriptors included) until the
client has titled its window TITLE, then loses it in one of two ways:

  hang-up  passes on the compositor's next events (the window's configure) and hangs up at
           once. The client reads those events, answers them (it acknowledges the configure
           and draws), and finds the connection gone as it flushes its answer.
  full     stops reading from the client and passing anything on, and sends it pings (of
           xdg_wm_base, which the client binds), a few at a time, until its answers fill the
           socket and the client cannot flush them; then hangs up.

Usage: wayland_cut_proxy.py UPSTREAM_SOCKET LISTEN_SOCKET TITLE [hang-up|full]
"""

import array
import re
import selectors
import socket
import struct
import sys
import time

CHUNK = 65536
MAX_FDS = 28  # libwayland's own limit per message
PING_OPCODE = 0
PINGS_AT_ONCE = 50  # a batch the client answers well within libwayland's 4 KiB output buffer
# wl_registry.bind's arguments after the name: the interface string, its version and new id.
BIND_WM_BASE = re.compile(rb"xdg_wm_base\0(.{4})(.{4})", re.DOTALL)


def forward(source, target):
    """Passes one chunk, with its descriptors, from source to target; None at the end."""
    fds = array.array("i")
    data, ancillary, _, _ = source.recvmsg(CHUNK, socket.CMSG_LEN(MAX_FDS * fds.itemsize))
    if not data:
        return None
    for level, kind, payload in ancillary:
        if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
            fds.frombytes(payload[:len(payload) - len(payload) % fds.itemsize])
    target.sendmsg([data], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, fds)] if fds else [])
    return data


def flood(client, wm_base):
    """Pings the client until it stops reading them; its answers pile up unread meanwhile."""
    client.setblocking(False)
    serial = 0
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        batch = b"".join(struct.pack("<III", wm_base, (12 << 16) | PING_OPCODE, serial + i)
                         for i in range(PINGS_AT_ONCE))
        try:
            client.send(batch)
        except BlockingIOError:
            break  # the client no longer reads: it has stopped, or ended
        except OSError:
            return
        serial += PINGS_AT_ONCE
        time.sleep(0.005)
    client.close()


def main():
    upstream_path, listen_path, title = sys.argv[1], sys.argv[2], sys.argv[3].encode()
    mode = sys.argv[4] if len(sys.argv) > 4 else "hang-up"
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(listen_path)
    server.listen(1)
    print("listening", flush=True)  # the test waits for this word, not the socket file
    client, _ = server.accept()
    upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    upstream.connect(upstream_path)

    selector = selectors.DefaultSelector()
    selector.register(client, selectors.EVENT_READ, upstream)
    selector.register(upstream, selectors.EVENT_READ, client)
    titled = False
    wm_base = None
    while True:
        for key, _ in selector.select():
            data = forward(key.fileobj, key.data)
            if data is None:
                return
            if key.fileobj is client:
                bound = BIND_WM_BASE.search(data)
                if bound:
                    wm_base = struct.unpack("<I", bound.group(2))[0]
                titled = titled or title in data
                if titled and mode == "full" and wm_base is not None:
                    flood(client, wm_base)
                    return
            elif titled and mode == "hang-up":
                client.close()  # lost, with the client's answer to these events still to come
                return


if __name__ == "__main__":
    main()
