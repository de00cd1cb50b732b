#!/usr/bin/env python3
# Generates codeweave/character_map_data.cpp: the code-index -> Unicode tables of every
# character-maps family, the Windows code-page byte tables, the combining tables and the
# compatibility folds. Reads the code pages from Python's own codecs; the differences from
# those code pages that the library requires are applied here (see the DEVIATIONS notes).
# The Big5 lead bytes 0x88-0xA0 and 0xFA-0xFE come from ICU's converter "ibm-5471" (uconv).
# Run: python3 codeweave/gen/gen_maps.py > codeweave/character_map_data.cpp
import sys
import unicodedata

UNMAPPED = 0xFFFF

# --- the non-ISO sets: position -> code point -------------------------------------------
NON_ISO = {
    2: 0x201A, 3: 0x0192, 4: 0x201E, 5: 0x2026, 6: 0x2020, 7: 0x2021, 8: 0x02C6, 9: 0x2030,
    10: 0x0160, 11: 0x2039, 12: 0x0152, 13: 0x00A8, 14: 0x017D, 15: 0x00B8, 17: 0x2018,
    18: 0x2019, 19: 0x201C, 20: 0x201D, 21: 0x2022, 22: 0x2013, 23: 0x2014, 24: 0x02DC,
    25: 0x2122, 26: 0x0161, 27: 0x203A, 28: 0x0153, 29: 0x00AF, 30: 0x017E, 31: 0x0178,
    33: 0x00A1, 36: 0x00A4, 37: 0x0490, 38: 0x00A6, 41: 0x00A9, 43: 0x00AB, 44: 0x00AC,
    46: 0x00AE, 47: 0x00AF, 48: 0x00B0, 49: 0x00B1, 50: 0x00B2, 51: 0x00B3, 52: 0x0491,
    53: 0x00B5, 54: 0x00B6, 55: 0x00B7, 56: 0x00B8, 57: 0x00B9, 59: 0x00BB, 87: 0x00D7,
    119: 0x00F7, 127: 0x02D9,
}
NON_ISO_ALT = dict(NON_ISO)
NON_ISO_ALT.update({14: 0x02C7, 30: 0x02DB, 52: 0x00B4})

# (family, ISO codec, Windows code page codec, uses the alternative non-ISO set)
SINGLE_BYTE = [
    ("Iso8859_1", "iso8859_1", "cp1252", False),
    ("Iso8859_2", "iso8859_2", "cp1250", False),
    ("Iso8859_5", "iso8859_5", "cp1251", False),
    ("Iso8859_6", "iso8859_6", "cp1256", True),
    ("Iso8859_7", "iso8859_7", "cp1253", False),
    ("Iso8859_8", "iso8859_8", "cp1255", False),
    ("Iso8859_9", "iso8859_9", "cp1254", False),
    ("Iso8859_11", "iso8859_11", "cp874", False),
    ("Iso8859_13", "iso8859_13", "cp1257", True),
]


ICU_TABLES = {}


def icu_table(converter):
    """Every two-byte code of the lead bytes 0x81-0xFE -> its single code point, as ICU's
    converter decodes it (through ICU's own uconv). Unmapped codes are skipped."""
    if converter not in ICU_TABLES:
        import subprocess
        codes = [(l, t) for l in range(0x81, 0xFF)
                 for t in list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))]
        data = b"".join(bytes([l, t]) + b"\n" for l, t in codes)
        out = subprocess.run(["uconv", "-f", converter, "-t", "UTF-32BE", "--from-callback", "skip"],
                             input=data, capture_output=True, check=True).stdout
        texts = out.decode("utf-32-be").split("\n")
        if len(texts) != len(codes) + 1:
            sys.exit("uconv -f %s: a code took its separator with it" % converter)
        ICU_TABLES[converter] = {bytes(c): ord(x) for c, x in zip(codes, texts) if len(x) == 1}
    return ICU_TABLES[converter]


def decode(codec, data):
    """The single BMP code point the codec gives the bytes, or None."""
    if codec.startswith("ibm-"):
        cp = icu_table(codec).get(bytes(data))
        return cp if cp is not None and cp <= 0xFFFF else None
    try:
        s = data.decode(codec)
    except UnicodeDecodeError:
        return None
    if len(s) != 1 or ord(s) > 0xFFFF:
        return None
    return ord(s)


def iso_table(family, codec):
    """Code index (ISO byte - 0x80) -> code point, deviations applied."""
    t = [UNMAPPED] * 128
    for b in range(0xA0, 0x100):
        cp = decode(codec, bytes([b]))
        t[b - 0x80] = UNMAPPED if cp is None else cp
    dev = {}
    if family in ("Iso8859_1", "Iso8859_2", "Iso8859_9", "Iso8859_13", "Iso8859_6"):
        dev[0xA4] = 0x20AC
    if family == "Iso8859_5":
        dev[0x9F] = 0x20AC
    if family == "Iso8859_6":
        dev.update({0xA2: 0xA2, 0xA3: 0xA3, 0xAB: 0xAB})
        dev.update({b: b for b in range(0xA5, 0xAA)})
        for b, cp in zip(range(0xAE, 0xBB), [0xE0, 0xE2, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEE,
                                             0xEF, 0xF4, 0xF9, 0xFB, 0xFC]):
            dev[b] = cp
        dev.update({b: b for b in range(0xBC, 0xBF)})
        dev.update({0xDC + k: 0x200C + k for k in range(4)})
        for b, cp in zip(range(0xF4, 0x100), [0x0679, 0x067E, 0x0686, 0x0688, 0x0691, 0x0698,
                                              0x06A9, 0x06AF, 0x06BA, 0x06BE, 0x06C1, 0x06D2]):
            dev[b] = cp
    if family == "Iso8859_7":
        dev.update({0xA5: 0x00A5, 0xAA: UNMAPPED, 0xAE: 0x00AE})
    if family == "Iso8859_8":
        dev.update({0xA1: 0x20AC, 0xA4: 0x20AA, 0xBF: 0x00BF})
        dev.update({0xC0 + k: 0x05B0 + k for k in range(10)})
        dev.update({0xCB + k: 0x05BB + k for k in range(9)})
        dev.update({0xD4 + k: 0x05F0 + k for k in range(5)})
    if family == "Iso8859_11":
        dev[0xDE] = 0x20AC
    for b, cp in dev.items():
        t[b - 0x80] = cp
    return t


def single_byte_family(family, iso, cpname, alt):
    """Returns (code index -> cp [256], byteToIndex [128], indexToByte [128])."""
    non_iso = NON_ISO_ALT if alt else NON_ISO
    t = iso_table(family, iso) + [UNMAPPED] * 128
    iso_pos = {cp: i for i, cp in enumerate(t[:128]) if cp != UNMAPPED}
    byte_to_index = [0] * 128
    for b in range(0x80, 0x100):
        cp = decode(cpname, bytes([b]))
        if cpname == "cp1255" and b == 0xDF:
            cp = 0x2017  # the ISO-8859-8 character kept in the code page's hole
        if cp is None:
            continue
        if cp in iso_pos:
            byte_to_index[b - 0x80] = iso_pos[cp]
            continue
        k = b - 0x80
        if non_iso.get(k) != cp:
            sys.exit("%s byte %02X (U+%04X) has no place in the non-ISO set" % (cpname, b, cp))
        t[128 + k] = cp
        byte_to_index[b - 0x80] = 128 + k
    index_to_byte = [0] * 128
    for b in range(0xFF, 0x7F, -1):
        i = byte_to_index[b - 0x80]
        if 0 < i < 128:
            index_to_byte[i] = b
    return t, byte_to_index, index_to_byte


def combining(t):
    """(ranges, classes) over the code indexes of a single-byte family."""
    classes = [(i, unicodedata.combining(chr(cp))) for i, cp in enumerate(t)
               if cp != UNMAPPED and unicodedata.combining(chr(cp))]
    ranges = []
    for i, _ in classes:
        if ranges and ranges[-1][1] == i - 1:
            ranges[-1][1] = i
        else:
            ranges.append([i, i])
    return ranges, classes


# --- double-byte families --------------------------------------------------------------
FOLDS = {}  # original code point -> the code point the maps use instead


def fold_compat(cp):
    """CJK compatibility ideographs are stored as the unified ideograph they duplicate."""
    if 0xF900 <= cp <= 0xFAFF:
        n = unicodedata.normalize("NFC", chr(cp))
        if n != chr(cp):
            FOLDS[cp] = ord(n)
            return ord(n)
    return cp


def fill(size, native_of, codecs_for, fix=None):
    """Code index -> cp for a double-byte family; native_of(i) gives the native bytes."""
    t = [UNMAPPED] * size
    for i in range(size):
        data = native_of(i)
        if data is None:
            continue
        cp = None
        for c in codecs_for(data):
            cp = decode(c, data)
            break
        if fix:
            cp = fix(data, cp)
        if cp is None or cp < 0x80:
            continue
        t[i] = fold_compat(cp)
    return t


def pair(l, t):
    return bytes([l, t])


def gbk_native(i):
    l, r = 0x81 + i // 190, i % 190
    return pair(l, 0x40 + r + (1 if r >= 63 else 0))


GBK_FIX = {0xFD9C: 0x90CE, 0xFD9D: 0x51C9, 0xFD9E: 0x79CA, 0xFD9F: 0x88CF, 0xFDA0: 0x96A3,
           0xFE40: 0x5140, 0xFE41: 0x55C0, 0xFE47: 0x793C, 0xFE49: 0x8612}


def gbk_fix(data, cp):
    code = data[0] << 8 | data[1]
    if code in GBK_FIX:
        if cp is not None:
            FOLDS[cp] = GBK_FIX[code]
        return GBK_FIX[code]
    return cp


def uhc_fix(data, cp):
    code = data[0] << 8 | data[1]
    if code in (0xA2E6, 0xA2E7):
        return None
    if code == 0xA1CA:
        FOLDS[cp] = 0x00C5
        return 0x00C5
    if code == 0xA7D9:
        FOLDS[cp] = 0x03A9
        return 0x03A9
    return cp


def johab_fix(data, cp):
    return cp if cp is not None and 0xAC00 <= cp <= 0xD7A3 else None


def big5_native(i):
    l, r = 0x88 + i // 157, i % 157
    return pair(l, 0x40 + r if r < 63 else 0x62 + r)


def big5_codecs(data):
    l, code = data[0], data[0] << 8 | data[1]
    if l <= 0xA0 or l >= 0xFA:
        return ["ibm-5471"]  # ICU's MS950 with the Hong Kong extension and its private-use codes
    if 0xC6A1 <= code <= 0xC8FE:
        return ["big5hkscs"]
    return ["cp950"]


def big5_fix(data, cp):
    code = data[0] << 8 | data[1]
    if code == 0xA1C2:
        return 0x203E
    if code == 0xA3E1:
        return None
    return cp


def sjis_native(i):
    if i < 63:
        return bytes([0xA1 + i])
    b = i - 63
    c, e = b // 188, b % 188
    return pair(0x81 + c if c <= 30 else 0xC1 + c, 0x40 + e + (1 if e > 62 else 0))


def japanese_fix(data, cp):
    if data == b"\x81\xf0":  # JIS 0x2272
        FOLDS[cp] = 0x00C5
        return 0x00C5
    return cp


# family name, size, native_of, codec chooser, fix, preferred encoders
DOUBLE_BYTE = [
    ("Gbk", 23940, gbk_native, lambda d: ["gbk"], gbk_fix, ["gbk"]),
    ("Uhc", 23940, lambda i: pair(0x81 + i // 190, 0x41 + i % 190), lambda d: ["cp949"],
     uhc_fix, ["cp949"]),
    ("Johab", 22420, lambda i: pair(0x84 + i // 190, 0x41 + i % 190), lambda d: ["johab"],
     johab_fix, ["johab"]),
    ("Big5", 18683, big5_native, big5_codecs, big5_fix, ["cp950", "big5hkscs"]),
    ("Japanese", 8899, sjis_native, lambda d: ["cp932"], japanese_fix, ["cp932"]),
]


def secondary_indexes(t, native_of, encoders):
    """Code indexes that share their code point with another code index of the family and
    are not the one that the platform's encoder picks: they get no inverse entry."""
    by_cp = {}
    for i, cp in enumerate(t):
        if cp != UNMAPPED:
            by_cp.setdefault(cp, []).append(i)
    native_to_index = {native_of(i): i for i in range(len(t))}
    out = []
    for cp, idx in by_cp.items():
        if len(idx) < 2:
            continue
        keep = idx[0]
        for enc in encoders:
            try:
                j = native_to_index.get(chr(cp).encode(enc))
            except UnicodeEncodeError:
                j = None
            if j in idx:
                keep = j
                break
        out += [i for i in idx if i != keep]
    return sorted(out)


def segments(t):
    """Encodes a code index -> cp table as records: start, count, values... ; a count with
    bit 15 set is a run of consecutive code points given by its first value."""
    out, i, n = [], 0, len(t)
    while i < n:
        if t[i] == UNMAPPED:
            i += 1
            continue
        start, lits = i, []
        while i < n and t[i] != UNMAPPED:
            run = 1
            while i + run < n and t[i + run] == t[i] + run:
                run += 1
            if run >= 4:
                break
            lits.append(t[i])
            i += 1
        if lits:
            out += [start, len(lits)] + lits
        if i < n and t[i] != UNMAPPED:
            run = 1
            while i + run < n and t[i + run] == t[i] + run and run < 0x7FFF:
                run += 1
            out += [i, 0x8000 | run, t[i]]
            i += run
    return out


def emit_array(ctype, name, values, width=4):
    lines = ["const %s %s[%d] = {" % (ctype, name, len(values))]
    for k in range(0, len(values), 16):
        lines.append("  " + ",".join("%d" % v for v in values[k:k + 16]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    print("// Generated by codeweave/gen/gen_maps.py from the platform's code-page data; do not edit.")
    print("// The code-index -> Unicode tables of every character-maps family, the Windows")
    print("// code-page byte tables, the combining tables and the compatibility folds.")
    print('#include "codeweave/character_map_data.h"\n')
    print("namespace codeweave::data {\n")
    all_cps = set()
    for name, sets in (("NonIso", NON_ISO), ("NonIsoAlternative", NON_ISO_ALT)):
        t = [sets.get(k, UNMAPPED) for k in range(128)]
        all_cps.update(cp for cp in t if cp != UNMAPPED)
        print(emit_array("uint16_t", "k%sToUnicode" % name, t))
    rows = []
    for family, iso, cpname, alt in SINGLE_BYTE:
        t, b2i, i2b = single_byte_family(family, iso, cpname, alt)
        all_cps.update(cp for cp in t if cp != UNMAPPED)
        print(emit_array("uint16_t", "k%sToUnicode" % family, t))
        print(emit_array("uint8_t", "k%sByteToIndex" % family, b2i, 2))
        print(emit_array("uint8_t", "k%sIndexToByte" % family, i2b, 2))
        ranges, classes = combining(t)
        r = c = "nullptr"
        if ranges:
            r, c = "k%sCombiningRanges" % family, "k%sCombiningClasses" % family
            print("const CombiningRange %s[%d] = {%s};" % (
                r, len(ranges), ", ".join("{%d, %d}" % (a, b) for a, b in ranges)))
            print("const CombiningClass %s[%d] = {%s};" % (
                c, len(classes), ", ".join("{%d, %d}" % cl for cl in classes)))
        rows.append("  {k%sToUnicode, {k%sByteToIndex, k%sIndexToByte}, %s, %d, %s, %d}," % (
            family, family, family, r, len(ranges), c, len(classes)))
    print("\nconst SingleByteFamily kSingleByteFamilies[kSingleByteFamilyCount] = {")
    print("\n".join(rows))
    print("};\n")
    rows = []
    for family, size, native_of, codecs_for, fix, encoders in DOUBLE_BYTE:
        t = fill(size, native_of, codecs_for, fix)
        all_cps.update(cp for cp in t if cp != UNMAPPED)
        seg = segments(t)
        sec = secondary_indexes(t, native_of, encoders)
        print(emit_array("uint16_t", "k%sSegments" % family, seg))
        print(emit_array("uint16_t", "k%sSecondary" % family, sec or [0xFFFF]))
        rows.append("  {%d, k%sSegments, %d, k%sSecondary, %d}," % (
            size, family, len(seg), family, len(sec)))
    print("\nconst DoubleByteFamily kDoubleByteFamilies[kDoubleByteFamilyCount] = {")
    print("\n".join(rows))
    print("};\n")
    folds = sorted((a, b) for a, b in FOLDS.items() if a not in all_cps)
    print(emit_array("uint16_t", "kFolds", [v for p in folds for v in p]))
    print("const size_t kFoldCount = %d;" % len(folds))
    print("\n}  // namespace codeweave::data")
    print("characters %d, folds %d" % (len(all_cps), len(folds)), file=sys.stderr)


if __name__ == "__main__":
    main()
