#!/usr/bin/env python3
"""A scripted login daemon on 127.0.0.1 for the password tests.

Prints its port, then answers every login request block with the status and message read from
the answer file given as the first argument ("status message" on one line, read anew for each
request), and appends one line per request ("user-length password-length action") to the count
file given as the second. Ends when its standard input closes.
"""
import socket
import struct
import sys
import threading


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            raise EOFError
        data += part
    return data


def serve(conn, answer_path, count_path):
    with conn:
        try:
            tag = recv_exact(conn, 10)
            if tag != b"VesKLogin\0":
                return
            version, length = struct.unpack(">HH", recv_exact(conn, 4))
            body = recv_exact(conn, length)
        except EOFError:
            return
        texts = body[2:].split(b"\0")
        user, password = texts[0], texts[1]
        with open(count_path, "a") as f:
            f.write("%d %d\n" % (len(user), len(password)))
        with open(answer_path) as f:
            status, _, message = f.read().strip().partition(" ")
        text = message.encode() + b"\0"
        conn.sendall(struct.pack(">HHH", 1, 2 + len(text), int(status)) + text)


def main():
    answer_path, count_path = sys.argv[1], sys.argv[2]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    print(server.getsockname()[1], flush=True)

    def accept():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            serve(conn, answer_path, count_path)

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()
    server.close()


main()
