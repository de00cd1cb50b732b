#!/usr/bin/env python3
# Test helper: prints, for each codec named on the command line, every single byte 0x80-0xFF
# and every byte pair (lead 0x80-0xFF, trail 0x21-0xFE) that the codec decodes to exactly
# one non-ASCII BMP character, as lines "codec code codepoint" (hex). Pairs are tried only
# after a lead byte that is no character on its own.
import sys
for codec in sys.argv[1:]:
    out = []
    for lead in range(0x80, 0x100):
        seqs = [bytes([lead])]
        try:
            seqs[0].decode(codec)
        except UnicodeDecodeError:
            seqs += [bytes([lead, t]) for t in range(0x21, 0xFF)]
        for s in seqs:
            try:
                u = s.decode(codec)
            except UnicodeDecodeError:
                continue
            if len(u) == 1 and 0x80 <= ord(u) <= 0xFFFF:
                out.append("%s %X %X" % (codec, int.from_bytes(s, "big"), ord(u)))
    print("\n".join(out))
