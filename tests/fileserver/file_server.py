#!/usr/bin/env python3
"""A test file server speaking the framed fssrv protocol.

Files named below "/srv/www/htdocs/" are served from the folder given with
--root. "mtime" is answered from the file's modification time (whole seconds,
and a newline). Faults for the tests are read from --fault-file before every
reply, so a running server can be switched:

  close-mid-file    header and part of the data, then the connection is closed
  reset-mid-file    header and part of the data, then the connection is reset
  wrong-header      a first reply of 10 bytes instead of 8
  status            a non-zero status in the header
  silence           the greeting is answered, commands never are
  silent-greeting   the greeting is never answered

Every command received is appended to --log as one JSON line.
"""
import argparse
import json
import socket
import struct
import sys
import threading
from pathlib import Path

DOCUMENT_ROOT = "/srv/www/htdocs/"
GREETING_ANSWER = b"fssrv test server 1\0"  # 20 bytes, not interpreted by clients
MTIME, READ_FILE = 516, 403
LARGEST_DATA = 29998  # a payload of at most 30000 bytes: status and data


class ClientGone(Exception):
    pass


def read_exact(connection, count):
    data = b""
    while len(data) < count:
        piece = connection.recv(count - len(data))
        if not piece:
            raise ClientGone()
        data += piece
    return data


def frame(payload):
    return struct.pack("<H", len(payload)) + payload + (b"\0" if len(payload) % 2 else b"")


def read_frame(connection):
    (length,) = struct.unpack("<H", read_exact(connection, 2))
    body = read_exact(connection, length + length % 2)
    return body[:length]


class Server:
    def __init__(self, root, fault_file, log, chunk):
        self.root = Path(root).resolve()
        self.fault_file = Path(fault_file) if fault_file else None
        self.log = Path(log) if log else None
        self.chunk = chunk

    def fault(self):
        if self.fault_file and self.fault_file.exists():
            return self.fault_file.read_text().strip() or None
        return None

    def record(self, entry):
        if self.log:
            with self.log.open("a") as out:
                out.write(json.dumps(entry) + "\n")

    def local_path(self, name):
        """The file for a server path, or None when it lies outside the root."""
        if not name.startswith(DOCUMENT_ROOT):
            return None
        candidate = (self.root / name[len(DOCUMENT_ROOT):]).resolve()
        if candidate != self.root and self.root not in candidate.parents:
            return None
        return candidate

    def serve(self, connection):
        greeting = read_exact(connection, 2)
        self.record({"greeting": greeting.hex()})
        if self.fault() == "silent-greeting":
            self.wait_for_close(connection)
            return
        connection.sendall(GREETING_ANSWER)
        while True:
            payload = read_frame(connection)
            (code,) = struct.unpack("<H", payload[:2])
            texts = payload[2:].split(b"\0")
            first = texts[0].decode("latin-1") if texts else ""
            second = texts[1].decode("latin-1") if len(texts) > 1 else ""
            self.record({"code": code, "first": first, "second": second,
                         "length": len(payload)})
            if self.fault() == "silence":
                self.wait_for_close(connection)
                return
            if code == MTIME and first == "mtime":
                connection.sendall(frame(self.mtime_answer(second)))
            elif code == READ_FILE:
                if not self.send_file(connection, first + "/" + second):
                    return
            else:
                connection.sendall(frame(struct.pack("<H", 1) + b"unknown command\0"))

    def mtime_answer(self, second):
        # "<stored stamp> <path> tag: '<tag text>'"
        _, _, rest = second.partition(" ")
        name, _, _ = rest.rpartition(" tag: '")
        path = self.local_path(name)
        if path is None or not path.is_file():
            return b"-1\n"
        return b"%d\n" % int(path.stat().st_mtime)

    def send_file(self, connection, name):
        """Sends the file's frames; False when the connection was closed on purpose."""
        fault = self.fault()
        path = self.local_path(name)
        if path is None or not path.is_file():
            connection.sendall(frame(struct.pack("<HI", 2, 0) + b"\0\0"))
            return True
        content = path.read_bytes()
        first_two = content[:2].ljust(2, b"\0")
        if fault == "wrong-header":
            connection.sendall(frame(struct.pack("<HI", 0, len(content)) + first_two + b"xy"))
            return True
        status = 7 if fault == "status" else 0
        connection.sendall(frame(struct.pack("<HI", status, len(content)) + first_two))
        if status:
            return True
        rest = content[2:]
        if fault in ("close-mid-file", "reset-mid-file"):
            rest = rest[:len(rest) // 2]
        for at in range(0, len(rest), self.chunk):
            connection.sendall(frame(b"\0\0" + rest[at:at + self.chunk]))
        if fault == "close-mid-file":
            connection.shutdown(socket.SHUT_RDWR)
            return False
        if fault == "reset-mid-file":
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return False
        return True

    @staticmethod
    def wait_for_close(connection):
        while connection.recv(4096):
            pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help='the folder that stands for "/srv/www/htdocs/"')
    parser.add_argument("--port", type=int, default=5798)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--fault-file")
    parser.add_argument("--log")
    parser.add_argument("--chunk", type=int, default=LARGEST_DATA,
                        help="data bytes per frame, at most 29998")
    args = parser.parse_args()
    server = Server(args.root, args.fault_file, args.log, max(1, min(args.chunk, LARGEST_DATA)))

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.address, args.port))
    listener.listen(8)
    print(f"listening on {args.address}:{listener.getsockname()[1]}", flush=True)

    def handle(connection):
        with connection:
            try:
                server.serve(connection)
            except (ClientGone, ConnectionError, OSError):
                pass

    while True:
        connection, _ = listener.accept()
        threading.Thread(target=handle, args=(connection,), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
