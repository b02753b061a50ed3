#!/usr/bin/python3
"""A system bus that misbehaves after the greeting: it authenticates each client as a bus daemon
does, then

  no-hello  never answers the client's Hello, nor anything else
  silent    answers Hello, then never sends anything more, and never replies to a call (a
            RealtimeKit that is asked and never answers)
  flood     answers Hello, then sends signals without end, as fast as the client takes them,
            and never replies to a call
  calls     answers Hello, then calls the client's methods without end (the Peer interface's
            Ping, which sd-bus answers by itself, and a method of an object it has not), and
            never replies to a call

holding the connection open. Whatever the client sends is read and dropped. Listens on
LISTEN_SOCKET (made reachable by anyone), serves any number of clients, each in a thread,
until killed. For each client that closes its end, appends "held MS" to CONNECTION_LOG: how
long it stayed connected, in milliseconds, from the connection to its close; in calls mode
first "answered N": how many of its calls the client replied to, or answered with an error.

Usage: fake_system_bus.py no-hello|silent|flood|calls LISTEN_SOCKET CONNECTION_LOG
"""

import os
import socket
import struct
import sys
import threading
import time

GUID = b"0123456789abcdef0123456789abcdef"
CLIENT_NAME = ":1.1"
BUS_NAME = "org.freedesktop.DBus"
METHOD_CALL, METHOD_RETURN, ERROR, SIGNAL = 1, 2, 3, 4
# Another client of the bus, whose calls these are.
CALLER_NAME = ":1.0"
# Header fields: code and type.
PATH, INTERFACE, MEMBER, REPLY_SERIAL, DESTINATION, SENDER, SIGNATURE = (
    (1, "o"), (2, "s"), (3, "s"), (5, "u"), (6, "s"), (7, "s"), (8, "g"))
# A flooding signal's padding, about the size of a real one with a few arguments.
PADDING = "x" * 600
SIGNALS_PER_WRITE = 200


class Writer:
    """Little-endian D-Bus marshalling, aligned from the start of the message."""

    def __init__(self):
        self.data = bytearray()

    def align(self, boundary):
        self.data += b"\0" * (-len(self.data) % boundary)

    def byte(self, value):
        self.data.append(value)

    def uint32(self, value):
        self.align(4)
        self.data += struct.pack("<I", value)

    def string(self, value):  # "s" and "o"
        encoded = value.encode()
        self.uint32(len(encoded))
        self.data += encoded + b"\0"

    def signature(self, value):  # "g"
        self.byte(len(value))
        self.data += value.encode() + b"\0"

    def value(self, kind, value):
        {"s": self.string, "o": self.string, "u": self.uint32, "g": self.signature}[kind](value)


def message(kind, serial, fields, body_signature="", body=()):
    """One message: `fields` is a list of ((code, type), value), `body` strings only."""
    body_writer = Writer()
    for text in body:
        body_writer.string(text)
    if body_signature:
        fields = fields + [(SIGNATURE, body_signature)]
    writer = Writer()
    writer.data += bytes([ord("l"), kind, 0, 1])
    writer.uint32(len(body_writer.data))
    writer.uint32(serial)
    array = Writer()
    array.data += b"\0" * 16  # so that alignment counts from the message's start
    for (code, kind_of_value), value in fields:
        array.align(8)
        array.byte(code)
        array.signature(kind_of_value)
        array.value(kind_of_value, value)
    writer.uint32(len(array.data) - 16)
    writer.data += array.data[16:]
    writer.align(8)
    return bytes(writer.data + body_writer.data)


def read_line(connection, buffer):
    while b"\r\n" not in buffer:
        data = connection.recv(4096)
        if not data:
            raise ConnectionError
        buffer += data
    line, _, rest = buffer.partition(b"\r\n")
    return line, rest


def greet(connection, mode):
    """The authentication, up to the client's BEGIN; then the Hello, answered or not. Returns
    what the client sent after its Hello."""
    connection.recv(1)  # the NUL byte that comes before the first line
    buffer = b""
    while True:
        line, buffer = read_line(connection, buffer)
        if line == b"AUTH EXTERNAL":
            connection.sendall(b"DATA\r\n")
        elif line.startswith(b"AUTH EXTERNAL ") or line.startswith(b"DATA"):
            connection.sendall(b"OK " + GUID + b"\r\n")
        elif line == b"NEGOTIATE_UNIX_FD":
            connection.sendall(b"AGREE_UNIX_FD\r\n")
        elif line == b"BEGIN":
            break
        else:
            connection.sendall(b"ERROR\r\n")
    if mode == "no-hello":
        return b""
    while len(buffer) < 16 or replies_in(buffer)[1] == buffer:
        data = connection.recv(4096)
        if not data:
            raise ConnectionError
        buffer += data
    hello_serial = struct.unpack("<I" if buffer[:1] == b"l" else ">I", buffer[8:12])[0]
    connection.sendall(message(METHOD_RETURN, 1, [
        (REPLY_SERIAL, hello_serial), (DESTINATION, CLIENT_NAME), (SENDER, BUS_NAME)],
        "s", [CLIENT_NAME]))
    return replies_in(buffer)[1]


def replies_in(data):
    """How many whole messages at the start of `data` are replies (a return or an error), and
    the rest, not yet a whole message."""
    replies = 0
    while len(data) >= 16:
        order = "<" if data[:1] == b"l" else ">"
        body_length, _, fields_length = struct.unpack(order + "III", data[4:16])
        length = 16 + fields_length + (-fields_length % 8) + body_length
        if len(data) < length:
            break
        replies += data[1] in (METHOD_RETURN, ERROR)
        data = data[length:]
    return replies, data


def drain(connection, connected, log_path, count_replies=False, pending=b""):
    """Reads until the client closes its end, then logs how long it was connected (and, when
    asked, how many replies it sent, counting from what it sent after its Hello, `pending`)."""
    replies = 0
    try:
        while True:
            data = connection.recv(65536)
            if not data:
                break
            if count_replies:
                more, pending = replies_in(pending + data)
                replies += more
    except OSError:
        pass
    held_ms = round((time.monotonic() - connected) * 1000)
    with open(log_path, "a") as log:
        if count_replies:
            log.write("answered %d\n" % replies)
        log.write("held %d\n" % held_ms)


def calls(count):
    """Calls of the client's methods, half of them Peer.Ping, half to an object it has not."""
    return b"".join(
        message(METHOD_CALL, 2 + n, [
            (PATH, "/org/freedesktop/RealtimeKit1"),
            (INTERFACE, "org.freedesktop.DBus.Peer" if n % 2 else "org.example.Nothing"),
            (MEMBER, "Ping" if n % 2 else "Call"),
            (DESTINATION, CLIENT_NAME), (SENDER, CALLER_NAME)])
        for n in range(count))


def serve(connection, mode, log_path):
    connected = time.monotonic()
    try:
        after_hello = greet(connection, mode)
        if mode not in ("flood", "calls"):
            drain(connection, connected, log_path)
            return
        threading.Thread(target=drain, daemon=True, args=(
            connection, connected, log_path, mode == "calls", after_hello)).start()
        if mode == "calls":
            batch = calls(SIGNALS_PER_WRITE)
        else:
            batch = b"".join(
                message(SIGNAL, 2 + n, [
                    (PATH, "/org/freedesktop/DBus"), (INTERFACE, BUS_NAME),
                    (MEMBER, "NameOwnerChanged"), (SENDER, BUS_NAME)],
                    "sss", [":1.%d" % n, "", PADDING])
                for n in range(SIGNALS_PER_WRITE))
        while True:
            connection.sendall(batch)
    except (OSError, ConnectionError):
        pass
    finally:
        connection.close()


def main():
    mode, listen_path, log_path = sys.argv[1], sys.argv[2], sys.argv[3]
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(listen_path)
    os.chmod(listen_path, 0o777)
    server.listen(64)
    print("listening", flush=True)  # the test waits for this word, not the socket file
    while True:
        connection, _ = server.accept()
        threading.Thread(target=serve, args=(connection, mode, log_path), daemon=True).start()


if __name__ == "__main__":
    main()
