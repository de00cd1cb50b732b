#!/usr/bin/env python3
# The oracle of the quick sort and search tests: reads cases (one a line: record size, the number
# of key fields, each as offset,flags,type,length, the records in hex, the records as qss sorted
# them, then per search "mode:keyhex:answer" with the 0-based answer of qss), sorts the records
# with Python's sorted over the same field comparison and answers each search with bisect (sorted
# modes, searched in the sorted records) or a scan (linear modes, in the records as given).
# Writes per case "ok", or "bad" and what differs.
import bisect
import functools
import struct
import sys


def field_value(f, rec):
    off, flags, typ, length = f
    b = rec[off:off + length]
    if typ in (1, 11):
        return b[0]
    if typ == 2:
        return struct.unpack('>h', b)[0]
    if typ in (3, 7, 8, 9, 10, 12):
        return struct.unpack('>i', b)[0]
    if typ == 4:
        return struct.unpack('>f', b)[0]
    if typ == 5:
        return struct.unpack('>d', b)[0]
    if typ in (6, 14, 15):
        return bytes(b)
    if typ == 18:
        return struct.unpack('<i', b)[0]
    if typ == 19:
        return struct.unpack('<d', b)[0]
    return 0


def make_cmp(fields):
    def cmp(a, b):
        for f in fields:
            x, y = field_value(f, a), field_value(f, b)
            c = (x > y) - (x < y)
            if c:
                return -c if f[1] & 1 else c
        return 0
    return cmp


def search(mode, key, recs, cmp):
    m = mode & 0xF
    n = len(recs)
    if n < 1:
        return -1
    keyf = functools.cmp_to_key(cmp)
    if m == 10:
        for i, r in enumerate(recs):
            if cmp(key, r) != 0:
                return i
        return -1
    if not mode & 64:
        def first_best(pred, better):
            best = -1
            for i, r in enumerate(recs):
                if pred(r) and (best < 0 or better(r, recs[best])):
                    best = i
            return best
        less = lambda a, b: cmp(a, b) < 0
        more = lambda a, b: cmp(a, b) > 0
        if m == 1:
            return first_best(lambda r: True, less)
        if m == 2:
            return first_best(lambda r: True, more)
        if m == 5:
            return first_best(lambda r: cmp(r, key) > 0, less)
        if m in (6, 7):
            for i, r in enumerate(recs):
                if cmp(r, key) == 0:
                    return i
            return first_best(lambda r: cmp(r, key) > 0, less) if m == 6 else -1
        if m in (8, 9):
            if m == 9:
                for i, r in enumerate(recs):
                    if cmp(r, key) == 0:
                        return i
            return first_best(lambda r: cmp(r, key) < 0, more)
        return -1
    # Sorted data with runs resolved (bit 0x100): the bisect answers.
    keys = [keyf(r) for r in recs]
    k = keyf(key)
    lo, hi = bisect.bisect_left(keys, k), bisect.bisect_right(keys, k)
    if m == 1:
        return 0
    if m == 2:
        return n - 1
    if m == 5:
        r = hi
    elif m == 6:
        r = lo
    elif m == 7:
        r = lo if lo < hi else -1
    elif m == 8:
        r = lo - 1
    elif m == 9:
        r = lo if lo < hi else lo - 1
    else:
        return -1
    return r if 0 <= r < n else -1


def main():
    out = []
    for line in sys.stdin:
        parts = line.split()
        if not parts:
            continue
        size = int(parts[0])
        nf = int(parts[1])
        fields = [tuple(int(x) for x in parts[2 + i].split(',')) for i in range(nf)]
        split = lambda h: [] if h == '-' else [bytes.fromhex(h)[i:i + size] for i in range(0, len(h) // 2, size)]
        recs, theirs = split(parts[2 + nf]), split(parts[3 + nf])
        cmp = make_cmp(fields)
        ordered = sorted(recs, key=functools.cmp_to_key(cmp))
        proj = lambda rs: [[field_value(f, r) for f in fields] for r in rs]
        bad = []
        if sorted(theirs) != sorted(recs):
            bad.append('records lost or changed')
        elif proj(theirs) != proj(ordered):
            bad.append('order differs')
        for s in parts[4 + nf:]:
            mode, key, answer = s.split(':')
            mode, key, answer = int(mode), bytes.fromhex(key), int(answer)
            want = search(mode, key, ordered if mode & 64 else recs, cmp)
            if want != answer:
                bad.append('mode %d key %s: %d, want %d' % (mode, key.hex(), answer, want))
        out.append('ok' if not bad else 'bad ' + '; '.join(bad))
    sys.stdout.write('\n'.join(out) + '\n')


main()
