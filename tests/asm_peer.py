"""A scripted application service manager for the client's tests, on 127.0.0.1.

Arguments: the answer file (the response's bytes in hex, read for every connection) and the
journal (one line per request: its bytes in hex). Prints its port, then serves one connection at a
time until its standard input closes.
"""
import socket
import struct
import sys
import threading
import os

answer, journal = sys.argv[1], sys.argv[2]
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.bind(("127.0.0.1", 0))
server.listen(5)
print(server.getsockname()[1], flush=True)
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()


def exactly(conn, n):
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            raise EOFError
        data += part
    return data


while True:
    conn, _ = server.accept()
    conn.settimeout(60)
    try:
        head = exactly(conn, 11 + 2 + 4)
        (length,) = struct.unpack(">I", head[13:17])
        request = head + exactly(conn, length)
        with open(journal, "a") as f:
            f.write(request.hex() + "\n")
        with open(answer) as f:
            conn.sendall(bytes.fromhex(f.read().strip()))
    except (EOFError, OSError):
        pass
    conn.close()
