#!/usr/bin/env python3
# An independent writer of the installation-data bodies the shell sends to a driver
# (SEND_COMPNR, PERMISSION, AUDITCOLS), built from their layouts with Python's struct ('>':
# big-endian, no padding). Prints one line per case: its name and the bytes in hexadecimal.
import struct


def u16(v): return struct.pack('>H', v & 0xffff)
def u32(v): return struct.pack('>I', v)
def text(s): return s.encode('latin-1') + b'\0'


def compnr(key, specs):
    b = text(key) + u32(len(specs))
    for name, entries in specs:
        b += text(name) + u32(len(entries))
        for phys, logicals in entries:
            b += u16(phys) + u16(len(logicals)) + b''.join(u16(l) for l in logicals)
    return b


def permission(roles):
    b = b''
    for name, keys in roles:
        b += u16(len(name) + 1) + text(name)
        for chain in keys:
            for key, level, cond in chain:
                b += text(key) + u16(level) + u16(len(cond))
                if cond:
                    b += text(cond)
            b += b'\0'
        b += b'\0'
    return b + u16(1) + b'\0'


cases = {
    'compnr': compnr('/vse@host 010909 01:46:40',
                     [('ab', []), ('xy', [(200, [201]), (100, [101, 102])])]),
    'compnr_none': compnr('', []),
    'auditcols_empty': u32(0x01020304) + b'\0',
    'permission_s': permission([]),
    'permission': permission([
        ('clerk', [[('xyabc001:*c', 16, 'code = "A"'), ('xyabc001:*c', 8, 'code = "B"')],
                   [('xyabc001:100', 2, '')]]),
        ('boss', [[('*:*', 16, '')]]),
    ]),
}
for name, data in cases.items():
    print(name, data.hex())
