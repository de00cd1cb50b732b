#!/usr/bin/env python3
"""An independent reader of the form files (plain dump, menu page, fast forms 0, 3 and 4) that
prints a file's description in the syntax of ntvformasm's dump, so that a test can compare the
two readers value by value.  Usage: form_dump.py [-fast] file...  With more than one file, each
description follows a line "== <file>"; a damaged file gives "damaged: <reason>"."""
import struct
import sys

# Field record layouts: (name, code) in file order.  Codes: t text, s 2-byte short, b byte,
# c character, l decimal text of a long, L 4-byte long.
PLAIN = ("fattr.currfld$ t, attr.element s, attr.descr$ t, attr.domain$ t, type.letter c, attr.conv c, "
         "attr.adju c, attr.inpfld b, attr.ille$ t, attr.lega$ t, attr.rang t, attr.inpc$ t, attr.nowait$ t, "
         "attr.deflt$ t, attr.oformat$ t, input2$ t, attr.minlen s, attr.difl b, attr.digv s, "
         "attr.multioccur b, attr.zoomcode b, attr.zoomsession$ t, attr.zoomreturn$ t, attr.formpos b, "
         "attr.dorp b, attr.wait b, attr.message$ t, attr.cf b, attr.echo b, attr.color b, attr.seqnr b, "
         "attr.divf l, attr.rndm b, attr.mxdl b, attr.diga s, attr.itfo$ t, attr.domm$ t, attr.refpath t, "
         "attr.mandatory b, attr.sttp b")
FAST0 = ("fattr.currfld$ t, attr.element s, attr.descr$ t, attr.domain$ t, type.letter c, attr.conv c, "
         "attr.adju c, attr.inpfld b, attr.ille$ t, attr.lega$ t, attr.rang t, attr.inpc$ t, attr.nowait$ t, "
         "attr.deflt$ t, attr.oformat$ t, input2$ t, attr.minlen s, attr.difl b, attr.maxlen s, "
         "attr.multioccur b, attr.zoomcode b, attr.zoomsession$ t, attr.zoomreturn$ t, attr.formpos b, "
         "attr.dorp b, attr.wait b, attr.message$ t, attr.mgui b, attr.prop b, attr.cf b, attr.echo b, "
         "attr.color b, attr.seqnr b, attr.divf$ t, attr.rndm b, attr.mxdl b, attr.diga s, attr.itfo$ t, "
         "attr.domm$ t, attr.refpath t, attr.mandatory b, attr.sttp b")
_F3_HEAD = ("attr.row b, attr.col b, fattr.currfld$ t, attr.element s, attr.descr$ t, attr.domain$ t, "
            "attr.inpfld b, attr.inpc$ t, attr.nowait$ t, attr.deflt$ t, attr.oformat$ t, input2$ t, "
            "attr.minlen s, attr.difl b, attr.maxlen s, attr.multioccur b, attr.zoomcode b, "
            "attr.zoomsession$ t, attr.zoomreturn$ t, attr.dorp b, attr.wait b, ")
_F3_TAIL = ("attr.prop b, attr.echo b, attr.seqnr b, attr.mxdl b, attr.diga s, attr.refpath t, "
            "attr.mandatory b, attr.sttp b, attrdf.grpi s, attrdf.next s, attrdf.chld s, attrdf.pare s, "
            "attrdf.fwup b, attrdf.behi b, attrdf.depe b, attrdf.inso b, attrdf.inmo b, attrdf.aggr b, "
            "attrdf.ctrl b, attrdf.lpos b, attrdf.llso b, attrdf.lhso b, attrdf.llmo b, attrdf.lhmo b, "
            "attrdf.optx b, attrdf.xend b, attrdf.colu b")
FAST3 = _F3_HEAD + "attr.message$ t, " + _F3_TAIL
FAST4 = (_F3_HEAD + "attr.cmes$ t, " + _F3_TAIL +
         ", attr.message$ t, attrdf.icon$ t, attrdf.hght b, attrdf.view b, attrdf.yesv b, attrdf.srch$ t, "
         "attrdf.link b, attrdf.cnst b, attrdf.able b, attr.zoomindex b, attrdf.misc.b b, attrdf.misc.sh s, "
         "attrdf.misc.str t, attrdf.adju c")
_DOM = ("type.letter c, attr.conv c, attr.adju c, attr.ille$ t, attr.lega$ t, attr.rang t, attr.divf %s, "
        "attr.rndm b, attr.itfo$ t, attr.domm$ t")
DOMAIN3, DOMAIN4 = _DOM % "L", _DOM % "l"
_BOX = "fattr.rbox b, fattr.tbox b, fattr.cfba b, fattr.coba b, fattr.cosa b, fattr.cfbn b, fattr.cobn b, fattr.cosn b"
FORM_PLAIN = ("fattr.descr$ t, fattr.udate$ t, fattr.version$ t, fattr.ftype b, fattr.horizontal b, "
              "fattr.occurnr b, fattr.step b, " + _BOX)
FORM_FAST0 = ("fattr.descr$ t, fattr.shde$ t, fattr.dsdo$ t, fattr.udate$ t, fattr.version$ t, fattr.ftype b, "
              "fattr.horizontal b, fattr.occurnr b, fattr.step b, " + _BOX)
FORM_FAST3 = ("fattr.ftype b, fattr.occurnr b, fattr.step b, fattr.ocdb b, format.byte1 b, format.byte2 b, "
              "format.byte3 b, format.byte4 b, fattr.horizontal b")


def layout(text):
    return [tuple(part.split()) for part in text.split(", ")]


class Damaged(Exception):
    pass


class Bytes:
    def __init__(self, data):
        self.data, self.at = data, 0

    def left(self):
        return len(self.data) - self.at

    def take(self, n):
        if self.left() < n:
            raise Damaged("ends early")
        b = self.data[self.at:self.at + n]
        self.at += n
        return b

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def text(self):
        end = self.data.find(b"\0", self.at)
        if end < 0:
            raise Damaged("text")
        t = self.data[self.at:end]
        self.at = end + 1
        return t


def quote(b):
    out = '"'
    for c in b:
        if c in (0x22, 0x5c):
            out += "\\" + chr(c)
        elif c < 0x20 or c >= 0x7f:
            out += "\\x%02x" % c
        else:
            out += chr(c)
    return out + '"'


def hexs(b):
    return b.hex() if b else "-"


def record(data, lay):
    """Values of a packed record as 'name=value' texts."""
    r = Bytes(data)
    out = []
    for name, code in layout(lay):
        if code == "t":
            v = r.text()
            if name == "attr.domain$" and len(v) >= 15:
                raise Damaged("domain name too long")
            out.append((name, quote(v), v))
        elif code == "c":
            c = r.u8()
            out.append((name, quote(bytes([c]) if c else b""), c))
        elif code == "b":
            v = r.u8()
            out.append((name, str(v), v))
        elif code == "s":
            v = struct.unpack(">h", r.take(2))[0]
            out.append((name, str(v), v))
        elif code == "L":
            v = struct.unpack(">i", r.take(4))[0]
            out.append((name, str(v), v))
        elif code == "l":
            v = int32(r.text())
            out.append((name, str(v), v))
    return out


def int32(text):
    """A decimal text as the C library's strtoll reads it, cut to 32 bits."""
    s = text.decode("latin-1").lstrip(" \t\n\v\f\r")
    sign, i = 1, 0
    if s[:1] in "+-" and s:
        sign, i = (-1 if s[0] == "-" else 1), 1
    j = i
    while j < len(s) and s[j].isdigit() and s[j] in "0123456789":
        j += 1
    v = sign * int(s[i:j]) if j > i else 0
    v = max(-(1 << 63), min((1 << 63) - 1, v))
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def values(vals):
    return "".join(" %s=%s" % (n, t) for n, t, _ in vals)


def options(block):
    r, out = Bytes(block), []
    while r.left():
        if r.left() < 3:
            raise Damaged("option")
        code, number, unused = r.u8(), r.u8(), r.u8()
        texts = [r.text() for _ in range(4)]
        flag = r.u8()
        out.append("option code=%d number=%d unused=%d flag=%d text=%s key=%s text3=%s text4=%s" %
                   ((code, number, unused, flag) + tuple(quote(t) for t in texts)))
    return out


def menu_item(rec, row, col, width):
    r = Bytes(rec)
    number = int32(r.text()) & 0xFF
    text, kind, code, text2, ftype, descr = r.text(), r.u8(), r.text(), r.text(), r.u8(), r.text()
    c1, c2 = r.u8(), r.u8()
    return ("item %d %d width=%d number=%d ftype=%d colour1=%d colour2=%d kind=%s text=%s code=%s text2=%s descr=%s" %
            (row, col, width, number, ftype, c1, c2, quote(bytes([kind]) if kind else b""), quote(text), quote(code),
             quote(text2), quote(descr)))


def dump_plain(r, magic, fmt, menu):
    lines = ["format %s" % ("menu" if menu else "fast0" if fmt == 0 else "plain"), "magic 0x%04x" % magic]
    rows, cols = r.u16(), r.u16()
    words = [r.u16() for _ in range(5)]
    lines.append("size %d %d" % (rows, cols))
    if fmt == 2:
        lines.append("word2 %d" % words[1])
    for i in range(10):
        lines.append("geometry %d %d %d" % (i, r.u16(), r.u16()))
    lines.append("form" + values(record(r.take(words[0]), FORM_FAST0 if fmt == 0 else FORM_PLAIN)))
    lines.append("code " + hexs(r.take(words[2])))
    lines += options(r.take(words[3]))
    if fmt == 0:
        lines.append("block2 " + hexs(r.take(words[1])))
    while True:
        col, row, attr, n = r.u8(), r.u8(), r.u8(), r.u8()
        if n == 0:
            break
        extra = r.u8() if fmt == 0 else None
        line = "text %d %d %d %s" % (col, row, attr, quote(r.take(n)))
        lines.append(line + (" extra=%d" % extra if fmt == 0 else ""))
    fields = 0
    while r.left():
        if r.left() < 8:
            raise Damaged("item header")
        row, col, w3, w4 = struct.unpack(">HHHH", r.take(8))
        width, kind = w4 >> 8, w4 & 0xFF
        if kind in (0, ord("x")):
            if w3 > 1024:
                raise Damaged("record above 1024 bytes")
            rec = r.take(w3)
            if menu and kind == 0:
                lines.append(menu_item(rec, row, col, width))
                continue
            line = "%s %d %d width=%d" % ("choice" if kind else "field", row, col, width)
            if True:
                if kind == 0:
                    fields += 1
                    if fields > words[4]:
                        raise Damaged("more fields than counted")
                line += values(record(rec, FAST0 if fmt == 0 else PLAIN))
            lines.append(line)
        else:
            letter = chr(kind) if chr(kind).isascii() and chr(kind).isalpha() else str(kind)
            lines.append("header %d %d %s word3=%d width=%d" % (row, col, letter, w3, width))
    return lines


def dump_sections(r, magic, fmt):
    count, hsize, word = r.u16(), r.u16(), r.u16()
    if hsize < 12:
        raise Damaged("section header size")
    heads = []
    for _ in range(count):
        name, a, b, length = struct.unpack(">4sHHI", r.take(12))
        heads.append([name, a, b, length, r.take(hsize - 12)])
    datas = [r.take(h[3]) for h in heads]
    first = {}
    for i, h in enumerate(heads):
        first.setdefault(h[0], i)
    if b"form" not in first:
        raise Damaged("no form section")
    form = datas[first[b"form"]]
    if len(form) < 62:
        raise Damaged("form section")
    domains = []
    if b"doma" in first and heads[first[b"doma"]][1]:
        d = Bytes(datas[first[b"doma"]])
        for _ in range(heads[first[b"doma"]][1]):
            domains.append(d.take(d.u16()))
    field_lines, missing, used = [], False, 0
    if b"flds" in first:
        d = Bytes(datas[first[b"flds"]])
        for _ in range(heads[first[b"flds"]][1]):
            n = d.u16()
            if n > 1024:
                raise Damaged("record above 1024 bytes")
            vals = record(d.take(n), FAST3 if fmt == 3 else FAST4)
            line = "field" + values(vals)
            if dict((v[0], v[2]) for v in vals)["attr.domain$"] == b"":
                if used < len(domains):
                    line += values(record(domains[used], DOMAIN3 if fmt == 3 else DOMAIN4))
                    used += 1
                elif domains:
                    raise Damaged("domain entries")
                else:
                    missing = True
            field_lines.append(line)
    doma_a = heads[first[b"doma"]][1] if b"doma" in first else 0
    lines = ["format fast%d" % fmt, "magic 0x%04x" % magic,
             "sections header=%d word=%d%s" % (hsize, word, " nodomains" if missing and not doma_a else ""),
             "prefix " + hexs(form[:62]), "form" + values(record(form[62:], FORM_FAST3))]
    for i, (name, a, b, _, filler) in enumerate(heads):
        known = first.get(name) == i and name in (b"form", b"flds", b"doma")
        plain = all(chr(c).isascii() and (chr(c).isalnum() or c == 0x5f) for c in name)
        line = "section %s b=%d" % (name.decode("latin-1") if plain else quote(name), b)
        if not known:
            line += " a=%d data=%s" % (a, hexs(datas[i]))
        if filler.strip(b"\0"):
            line += " filler=" + hexs(filler)
        lines.append(line)
    return lines + field_lines


def dump(data, fast):
    r = Bytes(data)
    magic = r.u16()
    if not fast and magic in (0x1803, 0x4803):
        return dump_plain(r, magic, 2, magic == 0x4803)
    if magic < 0x1803:
        raise Damaged("magic")
    if magic <= 0x1A00:
        return dump_plain(r, magic, 0, False)
    return dump_sections(r, magic, 3 if magic <= 0x1C00 else 4)


def main(argv):
    fast = argv[1:2] == ["-fast"]
    paths = argv[2 if fast else 1:]
    status = 0
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        if len(paths) > 1:
            print("== " + path)
        try:
            print("\n".join(dump(data, fast)))
        except Damaged as e:
            print("damaged: %s" % e, file=sys.stdout if len(paths) > 1 else sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
