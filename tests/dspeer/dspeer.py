#!/usr/bin/env python3
"""The scripted display server: starts the shell beside it (named pipes, mode 0) or as its child
over a socket pair (mode 2), greets it, answers InitServer, synchronise frames and every request
that waits for a reply, keeps a model of what the requests draw, and plays a scenario of steps.
It writes a transcript (one line per frame) and screen dumps. Every wait is bounded; a failure
prints the transcript and ends with exit code 1.

usage: dspeer.py --mode 0|2 --script FILE --transcript FILE [--kind va|vx] [--utf8]
                 [--screens DIR] [--timeout S] -- SHELL [ARGS...]
"""

import argparse
import errno
import os
import select
import re
import signal
import socket
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # the source tree stays as it is
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wire  # noqa: E402
from model import Model  # noqa: E402
from tables import ATTRIBUTE_IDS, EVENT_IDS, MESSAGE_IDS  # noqa: E402

STEP_TIMEOUT = 10.0
GREETING = b"O.K.\0"

# Requests the shell waits for: answered with the scenario's values or zeros.
GET_MESSAGES = {MESSAGE_IDS[n] for n in (
    "GetServer", "GetMainWindow", "GetCWindow", "GetWindow", "GetObject", "QueryObject", "GetSubObject",
    "QuerySubObject", "GetObjectClassList", "GetObjectClass", "GetSubObjectClass", "GetResource", "GetEventClass")}
CHANGE_SERVER_ANSWERED = {1, 2, 5, 7, 8, 9}


class Failure(Exception):
    pass


class Timeout(Failure):
    pass


def zero_of(ident):
    kind = wire.attr_type(ident)
    return {1: 0, 2: 0, 3: "", 4: b"", 5: [], 6: [], 8: []}.get(kind, 0)


def parse_value(text):
    if text.startswith("[") and text.endswith("]"):
        inner = text[1:-1].strip()
        if not inner:
            return []
        parts = [p.strip() for p in inner.split(",")]
        if parts[0].startswith('"'):
            return [p.strip('"') for p in parts]
        return [int(p, 0) for p in parts]
    if text.startswith('"'):
        return text.strip('"')
    try:
        return int(text, 0)
    except ValueError:
        return text


def parse_attrs(words):
    """NAME=VALUE (equal), NAME~TEXT (holds the text), NAME? (present)."""
    out = []
    for w in words:
        m = re.match(r"(\w+)([=~])(.*)$", w)
        if m:
            name, op, value = m.groups()
        else:
            if not w.endswith("?"):
                raise Failure("attribute check %r needs =, ~ or ?" % w)
            name, op, value = w[:-1], "?", ""
        if name not in ATTRIBUTE_IDS:
            raise Failure("unknown attribute %s" % name)
        # A substring may name control bytes as escapes ("\\0" for the NUL).
        text = value.strip('"').encode("latin-1").decode("unicode_escape")
        out.append((ATTRIBUTE_IDS[name], op, parse_value(value) if op == "=" else text))
    return out


class Peer:
    def __init__(self, opts):
        self.opts = opts
        self.utf8 = opts.utf8
        self.kind = 2 if opts.old else 3  # the server type InitServer's answer names
        self.writer = wire.Writer(self.utf8)
        self.model = Model()
        self.lines = []
        self.buf = b""
        self.rfd = self.wfd = -1
        self.shell = None
        self.deadline = None
        self.init_reply = None
        self.held = None  # the expected request awaiting the scenario's reply
        self.eof = False
        self.dumps = 0
        self.marks = {}

    # ---- transcript --------------------------------------------------------------------

    def note(self, line):
        self.lines.append(line)

    def write_transcript(self):
        with open(self.opts.transcript, "w", encoding="utf-8") as f:
            f.write("\n".join(self.lines) + "\n")

    # ---- connection --------------------------------------------------------------------

    def start(self):
        args = list(self.opts.shell)
        env = dict(os.environ)
        if self.opts.mode == 0:
            tmp = env.get("VSE_TMP") or os.path.join(env.get("VSE", "."), "tmp")
            name = self.opts.kind
            to_peer = os.path.join(tmp, "%s.to.vshell" % name)
            to_shell = os.path.join(tmp, "vshell.to.%s" % name)
            for p in (to_peer, to_shell):
                if os.path.exists(p):
                    os.unlink(p)
                os.mkfifo(p, 0o600)
            self.rfd = os.open(to_peer, os.O_RDONLY | os.O_NONBLOCK)
            option = self.opts.shell_option or "-" + name
            self.shell = subprocess.Popen(args[:1] + [option] + args[1:], env=env)
            limit = time.time() + STEP_TIMEOUT
            while True:
                try:
                    self.wfd = os.open(to_shell, os.O_WRONLY | os.O_NONBLOCK)
                    break
                except OSError as e:
                    if e.errno != errno.ENXIO:
                        raise
                if self.shell.poll() is not None or time.time() > limit:
                    raise Failure("the shell did not open %s" % to_shell)
                time.sleep(0.01)
            os.set_blocking(self.wfd, True)
        else:
            ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
            fd = theirs.fileno()
            # The parent's handle block: argv[1] & 0x60 marks it, argv[2] the socket protocol, the
            # inherited descriptor in argv[3] and argv[4].
            block = ["32", "32", str(fd), str(fd)]
            self.shell = subprocess.Popen(args[:1] + block + args[1:], env=env, pass_fds=(fd,))
            theirs.close()
            self.sock = ours
            self.rfd = self.wfd = ours.fileno()
        self.send(GREETING, "< text \"O.K.\"")

    def send(self, data, line=None):
        if line:
            self.note(line)
        try:
            os.write(self.wfd, data) if self.opts.mode == 0 else self.sock.sendall(data)
        except (BrokenPipeError, ConnectionResetError, OSError):
            self.eof = True

    def fill(self, need):
        while len(self.buf) < need:
            if self.eof:
                raise EOFError()
            wait = None if self.deadline is None else self.deadline - time.time()
            if wait is not None and wait <= 0:
                raise Timeout("timed out after %.0f s" % STEP_TIMEOUT)
            r, _, _ = select.select([self.rfd], [], [], wait)
            if not r:
                raise Timeout("timed out after %.0f s" % STEP_TIMEOUT)
            try:
                chunk = os.read(self.rfd, 65536)
            except BlockingIOError:
                continue
            except OSError:
                chunk = b""
            if not chunk:
                self.eof = True
                raise EOFError()
            self.buf += chunk

    def read(self, n):
        self.fill(n)
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    # ---- reading what the shell sends ----------------------------------------------------

    def next_item(self):
        """The next frame or text from the shell: ('text', str), ('sync',), ('request', ...)."""
        self.fill(1)
        if not self.buf.startswith(b"\x9a"):
            text = bytearray()
            while True:
                c = self.read(1)
                if c == b"\0":
                    break
                if c == b"\x9a" and not text:
                    self.buf = c + self.buf
                    break
                text += c
            if text:
                t = text.decode("latin-1")
                self.note("> text %s" % wire.quote(t))
                if not t.startswith("O.K."):  # a negative acknowledgement is answered
                    self.send(GREETING, "< text \"O.K.\"")
                return ("text", t)
        self.fill(2)
        if not self.buf.startswith(wire.MARKER):
            skipped = self.read(1)
            self.note("> garbage %s" % skipped.hex())
            return ("garbage",)
        self.read(2)
        reader = wire.Reader(self.read, self.utf8)
        cls = reader.u16()
        if cls == wire.SYNC:
            self.note("> sync")
            self.send(wire.Writer.sync_answer(), "< sync")
            return ("sync",)
        if cls != wire.REQUEST:
            raise Failure("the shell sent a frame of class %d" % cls)
        message, process, obj, count = reader.header()
        if count > wire.MAX_ATTRIBUTES:
            raise Failure("request %s with %d attributes" % (wire.message_name(message), count))
        attrs = [reader.attribute(message) for _ in range(count)]
        self.note("> request %s process=%d object=%d%s" % (
            wire.message_name(message), process, obj,
            "".join(" " + wire.describe(i, v, message) for i, v in attrs)))
        self.check_request(message, attrs)
        self.model.apply(message, process, obj, attrs)
        return ("request", message, process, obj, attrs)

    def check_request(self, message, attrs):
        if message == MESSAGE_IDS["InitServer"]:
            for ident, value in attrs:
                if ident == wire.DATA and isinstance(value, (bytes, bytearray)):
                    wire.parse_native_init(value)  # a length that does not end at a NUL fails here

    def answer(self, message, process, obj, attrs):
        """The reply a request waits for, or None."""
        a = dict(attrs)
        if message == MESSAGE_IDS["InitServer"]:
            if self.init_reply is not None:
                return self.init_reply
            return [(ATTRIBUTE_IDS["DsNserverType"], self.kind), (ATTRIBUTE_IDS["DsNflags"], 0),
                    (ATTRIBUTE_IDS["DsNshortArray"], [0] * 8)]
        sub = a.get(ATTRIBUTE_IDS["DsNtype"])
        if message == MESSAGE_IDS["ChangeServer"]:
            if sub not in CHANGE_SERVER_ANSWERED:
                return None
            return [(ATTRIBUTE_IDS["DsNdisplay"], 1)] if sub == 5 else []
        if message == MESSAGE_IDS["PrintAux"]:
            return [(ATTRIBUTE_IDS["DsNtype"], 1)] if sub == 1 else None
        if message not in GET_MESSAGES:
            return None
        if message == MESSAGE_IDS["GetCWindow"]:
            w = self.model.windows.get(obj)
            if sub == 11:
                return [(ATTRIBUTE_IDS["DsNrow"], w.cursor[0] if w else 0),
                        (ATTRIBUTE_IDS["DsNcolumn"], w.cursor[1] if w else 0)]
            if sub == 30:
                return [(ATTRIBUTE_IDS["DsNrows"], w.rows if w else 0),
                        (ATTRIBUTE_IDS["DsNcolumns"], w.columns if w else 0)]
        if message == MESSAGE_IDS["GetObject"] and obj in self.model.windows and ATTRIBUTE_IDS["DsNdata"] in a:
            # The dump of a character window: its rows as text, a new-line between them.
            w = self.model.windows[obj]
            return [(ATTRIBUTE_IDS["DsNdata"], w.text().encode("latin-1")), (ATTRIBUTE_IDS["DsNrows"], w.rows),
                    (ATTRIBUTE_IDS["DsNcolumns"], w.columns)]
        if message == MESSAGE_IDS["QueryObject"] and obj in self.model.parts:
            walked = self.model.walk(obj, a)
            if walked is not None:
                return walked
        if message == MESSAGE_IDS["GetSubObject"] and (obj, a.get(ATTRIBUTE_IDS["DsNparent"])) in self.model.part_attrs:
            stored = self.model.part_attrs[(obj, a.get(ATTRIBUTE_IDS["DsNparent"]))]
            return [(ident, stored.get(wire.attr_name(ident), zero_of(ident))) for ident, _ in attrs
                    if ident != ATTRIBUTE_IDS["DsNparent"]]
        stored = self.model.objects.get(obj, {})
        out = []
        for ident, _ in attrs:
            if ident == ATTRIBUTE_IDS["DsNtype"]:
                continue
            out.append((ident, stored.get(wire.attr_name(ident), zero_of(ident))))
        return out

    def reply(self, message, process, obj, attrs):
        self.send(self.writer.message(wire.REPLY, message, process, obj, attrs),
                  "< reply %s process=%d object=%d%s" % (
                      wire.message_name(message), process, obj,
                      "".join(" " + wire.describe(i, v, message) for i, v in attrs)))

    def serve(self, item):
        """Answers a request nobody in the scenario holds."""
        if item[0] != "request":
            return
        _, message, process, obj, attrs = item
        ans = self.answer(message, process, obj, attrs)
        if ans is not None:
            self.reply(message, process, obj, ans)

    # ---- the scenario ----------------------------------------------------------------------

    def run_step(self, words):
        op, args = words[0], words[1:]
        self.deadline = time.time() + STEP_TIMEOUT
        if op == "init":
            self.init_reply = [(i, v) for i, _, v in parse_attrs(args)]
        elif op == "expect":
            self.expect(args)
        elif op == "expect-text":
            want = args[0].strip('"')
            while True:
                item = self.next_item()
                if item[0] == "text":
                    if want not in item[1]:
                        raise Failure("text %r does not hold %r" % (item[1], want))
                    return
                self.serve(item)
        elif op == "reply":
            if not self.held:
                raise Failure("reply without an expected request")
            _, message, process, obj, _ = self.held
            self.reply(message, process, obj, [(i, v) for i, _, v in parse_attrs(args)])
            self.held = None
        elif op == "reply-error":
            if not self.held:
                raise Failure("reply-error without an expected request")
            _, message, process, obj, _ = self.held
            self.send(self.writer.reply_error(message, process, obj),
                      "< reply-error %s process=%d object=%d" % (wire.message_name(message), process, obj))
            self.held = None
        elif op == "event":
            etype = EVENT_IDS[args[0]] if args[0] in EVENT_IDS else int(args[0], 0)
            words = [int(w, 0) for w in args[2:]]
            self.send(wire.event_frame(etype, int(args[1], 0), words), "< event %s target=%s words=%s" % (
                wire.event_name(etype), args[1], ",".join(str(w) for w in words)))
        elif op == "ext-event":
            etype = EVENT_IDS[args[0]] if args[0] in EVENT_IDS else int(args[0], 0)
            attrs = [(i, v) for i, _, v in parse_attrs(args[3:])]
            self.send(self.writer.ext_event(etype, int(args[1], 0), int(args[2], 0), attrs),
                      "< ext-event %s w1=%s w2=%s%s" % (wire.event_name(etype), args[1], args[2],
                                                       "".join(" " + wire.describe(i, v) for i, v in attrs)))
        elif op == "keys":
            for ch in args[1].strip('"').encode("latin-1"):
                self.send(wire.event_frame(EVENT_IDS["DsNkeyPress"], int(args[0], 0), [0, ch, 0, 0, 0]),
                          "< event DsNkeyPress target=%s key=%d" % (args[0], ch))
        elif op == "signal":
            n, a, b = (int(x, 0) for x in args[:3])
            self.send(wire.Writer.signal(n, a, b), "< signal %d %d %d" % (n, a, b))
        elif op == "fatal":
            p, o = (int(x, 0) for x in args[:2])
            self.send(wire.Writer.fatal(p, o), "< fatal process=%d object=%d" % (p, o))
        elif op == "raw":
            data = bytes.fromhex("".join(args))
            self.send(data, "< raw %s" % data.hex())
        elif op == "wait-text":
            window = None if args[0] == "any" else int(args[0], 0)
            text = args[1].strip('"')
            while text not in self.model.window_text(window):
                self.serve(self.next_item())
        elif op == "dump":
            self.dump(args[0] if args else None)
        elif op == "mark":
            self.marks[args[0]] = time.time()
        elif op == "since":
            took = time.time() - self.marks[args[0]]
            low, high = float(args[1]), float(args[2])
            self.note("= since %s between %s and %s s" % (args[0], args[1], args[2]))
            if not low <= took <= high:
                raise Failure("%.2f s since %s, not between %s and %s" % (took, args[0], args[1], args[2]))
        elif op == "sleep":
            time.sleep(float(args[0]))
        elif op == "close":
            self.close()
        elif op == "expect-eof":
            try:
                while True:
                    self.serve(self.next_item())
            except EOFError:
                self.note("= end of input")
        else:
            raise Failure("unknown step %s" % op)

    def expect(self, args):
        name = args[0]
        if name not in MESSAGE_IDS:
            raise Failure("unknown message %s" % name)
        want = MESSAGE_IDS[name]
        checks = parse_attrs(args[1:])
        # A step that follows may reply; only an answered request is held for it.
        while True:
            item = self.next_item()
            if item[0] == "request" and item[1] == want:
                break
            self.serve(item)
        _, message, process, obj, attrs = item
        for ident, op, value in checks:
            got = [v for i, v in attrs if i == ident]
            if not got:
                raise Failure("%s: no %s" % (name, wire.attr_name(ident)))
            raw = got[0]
            v = raw.decode("latin-1") if isinstance(raw, (bytes, bytearray)) else raw
            shown = wire.describe(ident, raw, message)  # as the transcript shows it (masked)
            if op == "=" and v != value:
                raise Failure("%s: %s, not %r" % (name, shown, value))
            if op == "~" and value not in (v if isinstance(v, str) else " ".join(map(str, v))):
                raise Failure("%s: %s does not hold the text asked for" % (name, shown))
        self.held = item
        nxt = self.next_op()
        if nxt not in ("reply", "reply-error"):
            self.serve(item)
            self.held = None

    def dump(self, name):
        self.dumps += 1
        if not self.opts.screens:
            return
        os.makedirs(self.opts.screens, exist_ok=True)
        path = os.path.join(self.opts.screens, "%s.txt" % (name or "screen%d" % self.dumps))
        with open(path, "w", encoding="utf-8") as f:
            f.write(self.model.screen())

    def close(self):
        self.note("= close")
        for fd in {self.rfd, self.wfd}:
            try:
                os.close(fd)
            except OSError:
                pass
        if self.opts.mode == 2:
            self.sock.detach()
        self.rfd = self.wfd = -1
        self.eof = True

    def next_op(self):
        # The step that answers the held request: marks and pauses before it do not count.
        at = self.at + 1
        while at < len(self.steps) and self.steps[at][0] in ("sleep", "mark"):
            at += 1
        return self.steps[at][0] if at < len(self.steps) else None

    def run(self, steps):
        self.steps = steps
        self.start()
        for self.at, words in enumerate(steps):
            self.run_step(words)
        # Served until the shell ends (its CloseServer waits count in), then its exit code.
        self.deadline = time.time() + self.opts.timeout
        try:
            while self.rfd >= 0:
                self.serve(self.next_item())
        except EOFError:
            pass
        self.deadline = None
        try:
            rc = self.shell.wait(timeout=max(1.0, self.opts.timeout))
        except subprocess.TimeoutExpired:
            raise Timeout("the shell did not end")
        self.note("= shell exit %d" % (rc if rc >= 0 else 128 - rc))
        if self.opts.screens:
            self.dump("final")


def decode(opts):
    """The shell's side of a stream, frame by frame, as the transcript shows it."""
    peer = Peer(opts)
    with open(opts.decode, "rb") as f:
        peer.buf = f.read()
    peer.eof = True
    peer.send = lambda data, line=None: None
    try:
        while peer.buf:
            peer.next_item()
    except (Failure, wire.ProtocolError, EOFError, ValueError, struct.error) as e:
        peer.note("! failure: %s" % ("end of input" if isinstance(e, EOFError) else e))
    print("\n".join(peer.lines))
    if opts.screens:  # and what the requests drew
        print("\n".join("| " + line for line in peer.model.screen().splitlines()))
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", type=int, choices=(0, 2), required=True)
    ap.add_argument("--kind", choices=("va", "vx"), default="va")
    ap.add_argument("--utf8", action="store_true")
    ap.add_argument("--old", action="store_true", help="the old dialect: server type 2")
    ap.add_argument("--shell-option", help="mode 0: the shell's option instead of -va/-vx")
    ap.add_argument("--script", required=True)
    ap.add_argument("--transcript", required=True)
    ap.add_argument("--screens")
    ap.add_argument("--timeout", type=float, default=30.0)
    ap.add_argument("--tables", action="store_true", help="print the attribute, message and event tables")
    ap.add_argument("--decode", help="print the transcript lines of the shell's frames in a file")
    ap.add_argument("shell", nargs="*")
    argv = sys.argv[1:]
    if "--tables" in argv or any(a.startswith("--decode") for a in argv):
        ap.set_defaults(mode=2, script="", transcript="")
        for action in ap._actions:
            action.required = False
    opts = ap.parse_args(argv)
    if opts.tables:
        from tables import ATTRIBUTES, MESSAGES, EVENTS
        for i, (kind, name) in enumerate(ATTRIBUTES):
            print("attribute %d %d %s" % (i, kind, name))
        for i, name in enumerate(MESSAGES):
            print("message %d %s" % (i, name))
        for i, (name, bit, mask) in enumerate(EVENTS):
            print("event %d %s 0x%x %s" % (i, name, bit, mask))
        return 0
    if opts.decode:
        return decode(opts)
    steps = []
    with open(opts.script, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                steps.append(re.findall(r'(?:[^\s"]+|"[^"]*")+', line))
    peer = Peer(opts)
    try:
        peer.run(steps)
    except (Failure, wire.ProtocolError, EOFError, ValueError, KeyError, struct.error) as e:
        what = "end of input" if isinstance(e, EOFError) else str(e)
        peer.note("! failure: %s" % what)
        if peer.shell and peer.shell.poll() is None:
            peer.shell.send_signal(signal.SIGTERM)
            try:
                peer.shell.wait(timeout=10)
            except subprocess.TimeoutExpired:
                peer.shell.kill()
        peer.write_transcript()
        sys.stderr.write("\n".join(peer.lines) + "\n")
        return 1
    peer.write_transcript()
    return 0


if __name__ == "__main__":
    sys.exit(main())
