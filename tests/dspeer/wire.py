"""The display-server protocol's frames as the server end reads and writes them: the marker
0x9A 0xEA, a 16-bit class and a body by class, all integers big-endian; attribute values coded
by the attribute's data type, in the native or the UTF-8 mode."""

import struct

from tables import ATTRIBUTES, MESSAGES, CLASSES, EVENTS

MARKER = b"\x9a\xea"

REQUEST, REPLY, EVENT, REPLY_ERROR, SIGNAL, SYNC, FATAL, DLL_ANSWER, EXT_EVENT = 1, 3, 4, 5, 6, 7, 8, 9, 10
CLASS_NAMES = {1: "request", 3: "reply", 4: "event", 5: "reply-error", 6: "signal", 7: "sync", 8: "fatal",
               9: "dll-answer", 10: "ext-event"}

# Byte blocks that the UTF-8 mode codes differently.
UNICODE_BLOCKS = {327, 355}            # and 33 inside message 15 (PrintPrimitive)
STRING_ARRAYS = {308, 309, 310, 314, 328, 365}
STRUCTURES = {232, 266, 330}           # menu data, command strings, tree data
PRINT_PRIMITIVE = 15
DATA = 33

MAX_ATTRIBUTES = 32


class ProtocolError(Exception):
    pass


def attr_type(ident):
    if 0 <= ident < len(ATTRIBUTES):
        return ATTRIBUTES[ident][0]
    return 0


def attr_name(ident):
    if 0 <= ident < len(ATTRIBUTES):
        return ATTRIBUTES[ident][1]
    return "unknown attribute type"


def message_name(number):
    return MESSAGES[number] if 0 <= number < len(MESSAGES) else "unknown message type"


def class_name(number):
    return CLASSES[number] if 0 <= number < len(CLASSES) else "unknown object type"


def event_name(number):
    return EVENTS[number][0] if 0 <= number < len(EVENTS) else "unknown event type"


def is_unicode_block(ident, message):
    return ident in UNICODE_BLOCKS or (ident == DATA and message == PRINT_PRIMITIVE)


class Reader:
    """Reads the byte stream of one direction; `read(n)` must return exactly n bytes or raise EOFError."""

    def __init__(self, read, utf8):
        self.read = read
        self.utf8 = utf8

    def u8(self):
        return self.read(1)[0]

    def u16(self):
        return struct.unpack(">H", self.read(2))[0]

    def u32(self):
        return struct.unpack(">I", self.read(4))[0]

    def i32(self):
        return struct.unpack(">i", self.read(4))[0]

    def text_nul(self):
        out = bytearray()
        while True:
            c = self.read(1)
            if c == b"\0":
                return bytes(out)
            out += c

    def attribute(self, message):
        """One attribute of a request: (id, value). Texts come as str, blocks as bytes, arrays
        as lists; string arrays as lists of str."""
        ident = self.u16()
        kind = attr_type(ident)
        if kind in (1, 2):
            return ident, self.i32()
        if kind == 3:
            if self.utf8:
                return ident, self.read(self.u16()).decode("utf-8")
            return ident, self.text_nul().decode("latin-1")
        if kind == 4:
            n = self.u32()
            data = self.read(n)
            if not self.utf8:
                return ident, data
            if is_unicode_block(ident, message):
                return ident, data.decode("utf-16-le").encode("latin-1", "replace")
            if ident in STRING_ARRAYS:
                return ident, decode_string_array(data)
            return ident, data
        if kind == 5:
            n = self.u32()
            return ident, [struct.unpack(">h", self.read(2))[0] for _ in range(n)]
        if kind in (6, 8):
            n = self.u32()
            return ident, [self.i32() for _ in range(n)]
        raise ProtocolError("attribute %d of data type %d cannot be transferred" % (ident, kind))

    def header(self):
        return self.u16(), self.i32(), self.i32(), self.u32()


def decode_string_array(data):
    """The UTF-8 mode's string array: u32 L (already taken), u16 count, each u16 length and UTF-8."""
    if len(data) < 2:
        raise ProtocolError("string array of %d bytes" % len(data))
    count = struct.unpack(">H", data[:2])[0]
    at, out = 2, []
    for _ in range(count):
        n = struct.unpack(">H", data[at:at + 2])[0]
        out.append(data[at + 2:at + 2 + n].decode("utf-8"))
        at += 2 + n
    if at != len(data):
        raise ProtocolError("string array: %d bytes left over" % (len(data) - at))
    return out


def native_strings(data):
    """A run of NUL-terminated strings (a last one without NUL counts too)."""
    parts = data.split(b"\0")
    if parts and parts[-1] == b"":
        parts.pop()
    return [p.decode("latin-1") for p in parts]


class Writer:
    """Builds the frames the server sends."""

    def __init__(self, utf8):
        self.utf8 = utf8

    def value(self, ident, value, message):
        kind = attr_type(ident)
        out = struct.pack(">H", ident)
        if kind in (1, 2):
            return out + struct.pack(">I", value & 0xFFFFFFFF)
        if kind == 3:
            text = value if isinstance(value, str) else value.decode("latin-1")
            if self.utf8:
                raw = text.encode("utf-8")
                return out + struct.pack(">H", len(raw)) + raw
            return out + text.encode("latin-1") + b"\0"
        if kind == 4:
            if isinstance(value, list):  # strings
                if self.utf8 and ident in STRING_ARRAYS:
                    body = b"".join(struct.pack(">H", len(s.encode("utf-8"))) + s.encode("utf-8") for s in value)
                    return out + struct.pack(">IH", len(body) + 2, len(value)) + body
                value = b"".join(s.encode("latin-1") + b"\0" for s in value)
            if isinstance(value, str):
                value = value.encode("latin-1")
            if self.utf8 and is_unicode_block(ident, message):
                value = value.decode("latin-1").encode("utf-16-le")
            return out + struct.pack(">I", len(value)) + value
        if kind == 5:
            return out + struct.pack(">I", len(value)) + b"".join(struct.pack(">h", v) for v in value)
        if kind in (6, 8):
            return out + struct.pack(">I", len(value)) + b"".join(struct.pack(">i", v) for v in value)
        raise ProtocolError("attribute %d of data type %d cannot be sent" % (ident, kind))

    def message(self, cls, message, process, obj, attrs):
        body = b"".join(self.value(i, v, message) for i, v in attrs)
        return MARKER + struct.pack(">HHiiI", cls, message, process, obj, len(attrs)) + body

    def reply_error(self, message, process, obj):
        return MARKER + struct.pack(">HHiiI", REPLY_ERROR, message, process, obj, 0)

    def ext_event(self, etype, w1, w2, attrs):
        body = b"".join(self.value(i, v, -1) for i, v in attrs)
        return MARKER + struct.pack(">HHiiI", EXT_EVENT, etype, w1, w2, len(attrs)) + body

    @staticmethod
    def signal(number, a, b):
        return MARKER + struct.pack(">HHii", SIGNAL, number, a, b)

    @staticmethod
    def sync_answer():
        return MARKER + struct.pack(">H", SYNC)

    @staticmethod
    def fatal(process, obj):
        return MARKER + struct.pack(">Hii", FATAL, process, obj)


# Event bodies after the u16 type and u32 first word: (width, signed) per field, into w2 onwards.
_U32, _I16, _U16 = (4, False), (2, True), (2, False)
EVENT_LAYOUTS = {}
for _t in (1, 2, 14):
    EVENT_LAYOUTS[_t] = [_U32, _I16, _I16, _U32, _U32, _I16, _I16]
EVENT_LAYOUTS[3] = [_U32, _I16, _I16, _U32, _I16, _I16]
EVENT_LAYOUTS[4] = "key"
EVENT_LAYOUTS[5] = EVENT_LAYOUTS[6] = [_U32, _I16, _I16, _I16, _I16]
EVENT_LAYOUTS[7] = EVENT_LAYOUTS[31] = [_U32, _U16]
for _t in (8, 12, 16, 30):
    EVENT_LAYOUTS[_t] = [_U32]
EVENT_LAYOUTS[9] = EVENT_LAYOUTS[21] = [_U32, _U16, _U32]
EVENT_LAYOUTS[10] = EVENT_LAYOUTS[11] = "enter"
for _t in (17, 25, 26):
    EVENT_LAYOUTS[_t] = [_U32, _U16, _U16, _U16]
EVENT_LAYOUTS[20] = [_U32, _U32]
EVENT_LAYOUTS[23] = EVENT_LAYOUTS[33] = [_U32, _U32, _U32, _U16]
EVENT_LAYOUTS[27] = EVENT_LAYOUTS[32] = [_U32, _U32, _U32, _U32, _U32]
EVENT_LAYOUTS[28] = [_U32, _U32, _U32]
EVENT_LAYOUTS[29] = "grid"


def _field(width_signed, value):
    width, signed = width_signed
    if width == 4:
        return struct.pack(">I", value & 0xFFFFFFFF)
    return struct.pack(">h" if signed else ">H", value if signed else value & 0xFFFF)


def event_frame(etype, target, words):
    """A class-4 event: `words` are w2, w3, ... as the event record holds them."""
    w = list(words) + [0] * 12
    out = MARKER + struct.pack(">HHI", EVENT, etype, target & 0xFFFFFFFF)
    layout = EVENT_LAYOUTS.get(etype)
    if layout is None:
        return out
    if layout == "key":  # w2, w3 (key code), then w6 as i16
        return out + _field(_U32, w[0]) + _field(_U32, w[1]) + _field(_I16, w[4])
    if layout == "enter":  # w2, then four i16 of which the third and fourth are w3 and w4
        return out + _field(_U32, w[0]) + _field(_I16, 0) + _field(_I16, 0) + _field(_I16, w[1]) + _field(_I16, w[2])
    if layout == "grid":  # w2 to w10, w11's low and high halves
        return out + b"".join(_field(_U32, v) for v in w[:9]) + _field(_U16, w[9] & 0xFFFF) + _field(
            _U16, (w[9] >> 16) & 0xFFFF)
    return out + b"".join(_field(f, v) for f, v in zip(layout, w))


def describe(ident, value, message=None, mask=True):
    """An attribute as the transcript shows it."""
    name = attr_name(ident)
    if ident == 67 and isinstance(value, int):
        return "%s=%s" % (name, class_name(value))
    if isinstance(value, int):
        return "%s=%d" % (name, value)
    if isinstance(value, str):
        return "%s=%s" % (name, quote(value))
    if isinstance(value, (bytes, bytearray)):
        if message == 0 and mask:  # the InitServer list
            return "%s=[%s]" % (name, " ".join(quote(s) for s in init_items(native_strings(value), masked=True)))
        if ident in STRING_ARRAYS:
            return "%s=[%s]" % (name, " ".join(quote(s) for s in native_strings(value)))
        if len(value) < 128:
            return "%s=%s" % (name, quote(value.decode("latin-1")))
        return "%s=<%d bytes>" % (name, len(value))
    if isinstance(value, list):
        if value and isinstance(value[0], str):
            if message == 0 and mask:
                value = init_items(value, masked=True)
            return "%s=[%s]" % (name, " ".join(quote(s) for s in value))
        return "%s=[%s]" % (name, ",".join(str(v) for v in value))
    return "%s=?" % name


def quote(text):
    out = []
    for ch in text:
        o = ord(ch)
        out.append("<%d>" % o if o < 32 or o == 127 else ch)
    return '"' + "".join(out) + '"'


def init_items(strings, masked):
    """The InitServer list's items as "key=value": from the UTF-8 mode's "key=value" strings, or
    from the native "key,len,value" pieces (a list split at NUL, ending with "<END>,")."""
    items = []
    for s in strings:
        if s == "<END>,":
            continue
        if "=" in s and not _native_item(s):
            key, _, value = s.partition("=")
        else:
            key, _, rest = s.partition(",")
            _, _, value = rest.partition(",")
        if masked and key == "passwd":
            value = "********"
        items.append("%s=%s" % (key, value))
    return items


def _native_item(s):
    key, sep, rest = s.partition(",")
    return bool(sep) and rest.partition(",")[0].isdigit()


def parse_native_init(data):
    """The native InitServer list: [(key, value)] read by its lengths; raises on a bad length."""
    items, at = [], 0
    while at < len(data):
        if data.startswith(b"<END>,", at):
            at += 6
            if at != len(data):
                raise ProtocolError("bytes after <END>,")
            return items, True
        c1 = data.index(b",", at)
        c2 = data.index(b",", c1 + 1)
        key = data[at:c1].decode("latin-1")
        n = int(data[c1 + 1:c2])
        value = data[c2 + 1:c2 + 1 + n]
        if len(value) != n or not value.endswith(b"\0"):
            raise ProtocolError("item %s: length %d does not end at a NUL" % (key, n))
        items.append((key, value[:-1].decode("latin-1")))
        at = c2 + 1 + n
    return items, False
