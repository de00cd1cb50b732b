#!/usr/bin/env python3
"""Second process for the record-lock tests: probes or holds POSIX record locks on a file.

  lock_peer.py PATH probe r|w:START:LEN ...   prints "free" or "held" per probe
  lock_peer.py PATH hold r|w:START:LEN        holds the lock, prints "ready", waits for stdin EOF
"""
import fcntl
import sys


def parse(probe):
    kind, start, length = probe.split(":")
    return (fcntl.LOCK_SH if kind == "r" else fcntl.LOCK_EX), int(start), int(length)


def main():
    path, mode, probes = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(path, "r+b") as f:
        if mode == "hold":
            kind, start, length = parse(probes[0])
            fcntl.lockf(f, kind | fcntl.LOCK_NB, length, start)
            print("ready", flush=True)
            sys.stdin.read()
            return
        for probe in probes:
            kind, start, length = parse(probe)
            try:
                fcntl.lockf(f, kind | fcntl.LOCK_NB, length, start)
            except OSError:
                print("held")
                continue
            fcntl.lockf(f, fcntl.LOCK_UN, length, start)
            print("free")


main()
