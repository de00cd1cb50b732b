#!/usr/bin/env python3
# The scripted SQL peer of the client's tests, behind the scripted driver (SCRIPTED_SQL_PEER): it
# reads each SQL_MESSAGE packet buffer (u32 big-endian length, bytes) on its standard input,
# decodes its packets on its own, writes one line per packet to SCRIPTED_LOG ("peer: ...") and
# answers with a reply buffer in the same frame. What it answers is keyed on the bytes of the
# Prepare packet's tree: SCRIPTED_SQL_SCRIPT is a JSON object from the tree's hexadecimal digits to
#   columns: the result's types (integer, string, real, date, timestamp, days, seconds, raw, ml)
#   rows: the rows (null for NULL; "keep" leaves the column as it is)
#   processed: the NrRowsProcessed of a DELETE or UPDATE's Exec
#   diag: [SQLSTATE, native, text, state token]: the first answer is this DiagRec instead
#   missing: [[table, company], ...]: the first answer is a MissingDDs packet; the answers are held
#            until a HandlePendingPackets packet comes
#   bad: the first answer is spoilt: "cut" (its length beyond the reply's end), "type-byte" (no
#        type token first), "unknown-type" (type 202), "bad-state" (a DiagRec with state 31),
#        "short-row" (a ResultSet of two rows holding one)
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import net_golden as g  # noqa: E402

SIZES = {g.BS1: 1, g.BS2: 2, g.BS4: 4, g.BS8: 8, g.DOUBLE: 8, g.TOKEN: 2}
FORMS = {g.BS1: '<b', g.BS2: '<h', g.BS4: '<i', g.BS8: '<q', g.DOUBLE: '<d', g.TOKEN: '<h'}


class Reader:
    def __init__(self, b):
        self.b, self.at = b, 0

    def end(self): return self.at >= len(self.b)

    def take(self, kind):
        t = self.b[self.at]
        if t != kind:
            raise ValueError('type %d where %d was expected at %d' % (t, kind, self.at))
        if kind == g.MEMORY:
            n = struct.unpack_from('<H', self.b, self.at + 1)[0]
            v = self.b[self.at + 3:self.at + 3 + n]
            self.at += 3 + n
            return v
        v = struct.unpack_from(FORMS[kind], self.b, self.at + 1)[0]
        self.at += 1 + SIZES[kind]
        return v

    def rest(self): return self.b[self.at:]


def value(r):
    code = r.take(g.TOKEN)
    if code == g.NULL: return 'null'
    if code == g.ARRAY:
        n = r.take(g.BS2)
        return 'array[' + ','.join(value(r) for _ in range(n)) + ']'
    kinds = {g.TYPE_INTEGER: ('integer', g.BS4), g.TYPE_STRING: ('string', g.MEMORY), g.TYPE_REAL: ('real', g.DOUBLE),
             g.TYPE_DATE: ('date', g.BS4), g.TYPE_TIMESTAMP: ('timestamp', g.BS8), g.TYPE_DAYS: ('days', g.BS4),
             g.TYPE_SECONDS: ('seconds', g.BS8), g.TYPE_RAW: ('raw', g.MEMORY)}
    name, kind = kinds[code]
    v = r.take(kind)
    if kind == g.MEMORY:
        return '%s %d' % (name, len(v)) if len(v) > 40 else "%s '%s'" % (name, v.decode('latin-1'))
    return '%s %r' % (name, v)


def tree_text(b):
    r = Reader(b)
    code = r.take(g.TOKEN)
    if code not in (g.RS_TABLE, g.ET_DELETE):
        return 'tree %d, %d bytes' % (code, len(b))
    return '%s %s' % ({g.RS_TABLE: 'table', g.ET_DELETE: 'delete'}[code], r.take(g.MEMORY).decode('latin-1'))


class Peer:
    def __init__(self):
        path = os.environ.get('SCRIPTED_SQL_SCRIPT', '')
        self.script = json.load(open(path)) if path else {}
        self.log_path = os.environ.get('SCRIPTED_LOG', '')
        self.stmts = {}
        self.held = []

    def log(self, text):
        if self.log_path:
            with open(self.log_path, 'a') as f:
                f.write('peer: ' + text + '\n')

    def spoilt(self, sid, s):
        """The first answer of a statement when its script says so, else None."""
        e = s['entry']
        if s['first_done']:
            return None
        s['first_done'] = True
        if 'missing' in e:
            return 'hold'
        if 'diag' in e:
            st, native, text, state = e['diag']
            return [g.diag_rec(sid, state, st, native, text)]
        bad = e.get('bad')
        if bad == 'type-byte': return [g.bs4(sid) + g.token(g.RESULT_SET)]
        if bad == 'unknown-type': return [g.token(202) + g.bs4(sid)]
        if bad == 'bad-state': return [g.diag_rec(sid, 31, '42000', 304, 'x')]
        if bad == 'short-row':
            cols = e['columns']
            return [g.token(g.RESULT_SET) + g.bs4(sid) + g.bs4(2) + g.row(cols, e['rows'][0])]
        if bad == 'cut': return 'cut'
        return None

    def answer(self, sid, make, out):
        """The answer that make() gives, unless the statement's first answer is spoilt (then make()
        is not called: the result does not move)."""
        s = self.stmts[sid]
        first = self.spoilt(sid, s)
        packets = make() if first in (None, 'hold', 'cut') else []
        if first == 'hold':
            self.held += packets
            out.append(g.missing_dds(s['entry']['missing']))
        elif first == 'cut':
            out.append(('cut', packets[0]))
        elif first is not None:
            out.extend(first)
        else:
            out.extend(packets)

    def fetch(self, sid, n):
        s = self.stmts[sid]
        rows = s['entry'].get('rows', [])
        part = rows[s['pos']:s['pos'] + n]
        s['pos'] += len(part)
        packets = [g.result_set(sid, s['entry'].get('columns', []), part)] if part else []
        if s['pos'] >= len(rows):
            packets.append(g.end_of_set(sid))
        return packets

    def skip(self, sid, n):
        s = self.stmts[sid]
        k = min(n, max(0, len(s['entry'].get('rows', [])) - s['pos']))
        s['pos'] += k
        return [g.rows_processed(sid, k)]

    def serve(self, buffer):
        out = []
        r = Reader(buffer)
        while not r.end():
            n = r.take(g.BS4)
            p = Reader(buffer[r.at:r.at + n])
            r.at += n
            scope = p.take(g.TOKEN)
            if scope == g.FOR_DRIVER:
                code = p.take(g.TOKEN)
                if code == g.LANGUAGE_LEVEL:
                    self.log('LanguageLevel %d' % p.take(g.BS4))
                elif code == g.HANDLE_PENDING:
                    self.log('HandlePendingPackets')
                    out += self.held
                    self.held = []
                continue
            sid = p.take(g.BS4)
            kind = p.take(g.TOKEN)
            if kind == g.PREPARE:
                options = p.take(g.BS4)
                t = p.rest()
                self.stmts[sid] = {'entry': self.script.get(t.hex().upper(), {}), 'pos': 0, 'first_done': False,
                                   'dml': t[:3] == g.token(g.ET_DELETE)}
                self.log('%d Prepare options %d %s' % (sid, options, tree_text(t)))
            elif kind == g.ATTACH:
                self.log('%d Attach session %d' % (sid, p.take(g.BS4)))
            elif kind == g.BIND:
                count = p.take(g.BS4)
                pairs = ['p%d=%s' % (p.take(g.BS4), value(p)) for _ in range(count)]
                self.log('%d BindParams %d: %s' % (sid, count, ', '.join(pairs)))
            elif kind == g.TIMEOUT:
                self.log('%d SetTimeOut %d' % (sid, p.take(g.BS4)))
            elif kind == g.MAXROWS:
                self.log('%d SetMaxRows %d' % (sid, p.take(g.BS4)))
            elif kind == g.EXEC:
                self.log('%d Exec' % sid)
                if self.stmts[sid]['dml']:
                    self.answer(sid, lambda: [g.rows_processed(sid, self.stmts[sid]['entry'].get('processed', 0))], out)
            elif kind == g.FETCH:
                n = p.take(g.BS4)
                self.log('%d Fetch %d' % (sid, n))
                self.answer(sid, lambda: self.fetch(sid, n), out)
            elif kind == g.SKIP:
                n, per = p.take(g.BS4), p.take(g.BS4)
                self.log('%d SkipRows %d %d' % (sid, n, per))
                self.answer(sid, lambda: self.skip(sid, n), out)
            elif kind in (g.BREAK, g.CLOSE, g.DESTROY):
                self.log('%d %s' % (sid, {g.BREAK: 'Break', g.CLOSE: 'Close', g.DESTROY: 'Destroy'}[kind]))
                if kind == g.BREAK and sid in self.stmts:
                    self.stmts[sid]['pos'] = 0
            else:
                self.log('%d unknown packet %d' % (sid, kind))
        reply = b''
        for item in out:
            if isinstance(item, tuple):  # a packet whose length runs past the reply's end
                reply += g.bs4(len(item[1]) + 10) + item[1]
            else:
                reply += g.bs4(len(item)) + item
        return reply


def main():
    peer = Peer()
    stdin, stdout = sys.stdin.buffer, sys.stdout.buffer
    while True:
        head = stdin.read(4)
        if len(head) < 4:
            return
        buffer = stdin.read(struct.unpack('>I', head)[0])
        reply = peer.serve(buffer)
        stdout.write(struct.pack('>I', len(reply)) + reply)
        stdout.flush()


if __name__ == '__main__':
    main()
