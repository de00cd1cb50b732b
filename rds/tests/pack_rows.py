#!/usr/bin/env python3
# Test fixture: writes packed store rows from a JSON description, independently of the store's
# own packer, with struct's big-endian codes. Input: {"cols": [[type, size, dept], ...],
# "rows": [[[state, "value hex"], ...], ...]}; output: the packed bytes as hexadecimal text.
import json
import struct
import sys

desc = json.load(open(sys.argv[1]))
cols = desc['cols']
out = bytearray()
last_value = [None] * len(cols)
last_state = [None] * len(cols)
for n, row in enumerate(desc['rows']):
    out += struct.pack('>I', n + 1)
    items = []
    for i, (state, hexval) in enumerate(row):
        kind = cols[i][0]
        value = bytes.fromhex(hexval)
        if state & 71 == 1:
            if n and last_state[i] == 1 and last_value[i] == value:
                continue
            if kind in (7, 9):
                kept = value.rstrip(b' ' if kind == 7 else b'\0')
                body = struct.pack('>H', len(kept)) + kept
            else:
                body = value
            items.append([i + 1, 1, body])
            last_value[i] = value
            last_state[i] = 1
        else:
            if n and last_state[i] == state & 71:
                continue
            items.append([i + 1, state, b''])
            last_state[i] = state & 71
    if items:
        items[-1][1] |= 16
    else:
        items = [[1, 0x30, b'']]
    for col, state, body in items:
        out += struct.pack('>HB', col, state) + body
print(out.hex())
