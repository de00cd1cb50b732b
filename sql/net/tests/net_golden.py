#!/usr/bin/env python3
# An independent writer of the SQL network protocol's tokens, packets and packet buffers, built
# from their layouts with Python's struct ('<': little-endian, no padding). Run as a program it
# prints one line per case of the client's tests: its name and the bytes in hexadecimal. The
# scripted SQL peer (sql_peer.py) writes its replies with the same functions.
import os
import struct
import sys

# The token kinds, shared with the writer of the shipped trees.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'rsexpr', 'tests'))
from token_golden import BS1, BS2, BS4, BS8, DOUBLE, MEMORY, TOKEN, bs1, bs2, bs4, bs8, double, memory  # noqa: E402
import token_golden as tg  # noqa: E402


def token(code): return struct.pack('<Bh', TOKEN, code)


# Token codes.
FOR_STMT, FOR_DRIVER, LANGUAGE_LEVEL = 1, 3, 7
PREPARE, ATTACH, BIND, TIMEOUT, MAXROWS, EXEC, FETCH, BREAK, CLOSE, DESTROY, SKIP = range(11, 22)
MISSING_DDS, HANDLE_PENDING, DIAG_REC = 27, 28, 29
NULL, ARRAY = 40, 110
TYPE_STRING, TYPE_INTEGER, TYPE_REAL, TYPE_DATE, TYPE_TIMESTAMP, TYPE_DAYS, TYPE_SECONDS, TYPE_RAW = range(101, 109)
RESULT_SET, END_OF_SET, ROWS_PROCESSED = 200, 201, 210
RS_TABLE, ET_DELETE = 308, 330


def packet_buffer(*packets):
    return b''.join(bs4(len(p)) + p for p in packets)


def stmt(sid, kind, *rest): return token(FOR_STMT) + bs4(sid) + token(kind) + b''.join(rest)


def language_level(): return token(FOR_DRIVER) + token(LANGUAGE_LEVEL) + bs4(1)


def value(v):
    """A bound value: (kind, payload) as the client writes a value store."""
    kind, x = v
    if kind == 'null': return token(NULL)
    if kind == 'integer': return token(TYPE_INTEGER) + bs4(x)
    if kind == 'string': return token(TYPE_STRING) + memory(x)
    if kind == 'real': return token(TYPE_REAL) + double(x)
    if kind == 'date': return token(TYPE_DATE) + bs4(x)
    if kind == 'timestamp': return token(TYPE_TIMESTAMP) + bs8(x)
    if kind == 'days': return token(TYPE_DAYS) + bs4(x)
    if kind == 'seconds': return token(TYPE_SECONDS) + bs8(x)
    if kind == 'raw': return token(TYPE_RAW) + memory(x)
    if kind == 'array': return token(ARRAY) + bs2(len(x)) + b''.join(value(e) for e in x)
    raise ValueError(kind)


def binds(sid, pairs):
    return stmt(sid, BIND, bs4(len(pairs)), *[bs4(pid) + value(v) for pid, v in pairs])


def row(columns, values):
    """A row of a ResultSet: 2 bits a column (first column highest), then the present values."""
    flags = bytearray((len(columns) + 3) // 4)
    body = b''
    for c, (kind, v) in enumerate(zip(columns, values)):
        code = 0 if v == 'keep' else 1 if v is None else 2
        flags[c // 4] |= code << (6 - 2 * (c % 4))
        if code != 2:
            continue
        for e in (v if isinstance(v, list) else [v]):
            if kind in ('integer', 'date', 'days'): body += bs4(e)
            elif kind in ('timestamp', 'seconds'): body += bs8(e)
            elif kind == 'real': body += double(e)
            elif kind in ('string', 'raw'): body += memory(e.encode('latin-1') if isinstance(e, str) else e)
            elif kind == 'ml': body += memory(e[0].encode()) + memory(e[1].encode('latin-1'))
            else: raise ValueError(kind)
    return memory(bytes(flags)) + body


def result_set(sid, columns, rows):
    return token(RESULT_SET) + bs4(sid) + bs4(len(rows)) + b''.join(row(columns, r) for r in rows)


def end_of_set(sid): return token(END_OF_SET) + bs4(sid)
def rows_processed(sid, n): return token(ROWS_PROCESSED) + bs4(sid) + bs4(n)


def diag_rec(sid, state, sqlstate, native, text):
    return token(DIAG_REC) + bs4(sid) + token(state) + memory(sqlstate.encode()) + bs4(native) + memory(text.encode())


def missing_dds(entries):
    return token(MISSING_DDS) + bs2(len(entries)) + b''.join(memory(n.encode()) + bs2(c) for n, c in entries)


# The trees of the client's tests: a table leaf with its name, and a DELETE.
def tree(name): return token(RS_TABLE) + memory(name.encode())
def delete_tree(name): return token(ET_DELETE) + memory(name.encode())


def cases(base=0):
    session = 1
    t1, t3 = tree('one'), tree('three')
    c = {}
    c['language_level'] = packet_buffer(language_level())
    # The first Fetch of statement 1: Prepare (options 0), Attach, Exec, Fetch of rds_full rows.
    c['first_fetch'] = packet_buffer(stmt(1, PREPARE, bs4(0), t1), stmt(1, ATTACH, bs4(session)), stmt(1, EXEC),
                                     stmt(1, FETCH, bs4(5)))
    # Statement 3 after the Break and Close of 1 and the Destroy of 2; an ANSI-mode prepare (16),
    # three parameters (consecutive ids from `base`: an INTEGER, a NULL STRING, a NULL array of
    # two), a deadline passed (1 second left at least).
    params = [(base, ('integer', 7)), (base + 1, ('null', None)),
              (base + 2, ('array', [('null', None), ('null', None)]))]
    c['golden_select'] = packet_buffer(stmt(1, BREAK), stmt(1, CLOSE), stmt(2, DESTROY),
                                       stmt(3, PREPARE, bs4(16), t3), stmt(3, ATTACH, bs4(session)),
                                       binds(3, params), stmt(3, TIMEOUT, bs4(1)), stmt(3, EXEC),
                                       stmt(3, FETCH, bs4(2)))
    # After Break: the Break, the new binds, Exec and Fetch; no Prepare or Attach.
    c['after_break'] = packet_buffer(stmt(3, BREAK), binds(3, [(base, ('integer', -8))]), stmt(3, EXEC),
                                     stmt(3, FETCH, bs4(2)))
    # SkipRows: the rows to skip and the rows a fetch brings (two words).
    c['skip_rows'] = packet_buffer(stmt(1, SKIP, bs4(4), bs4(2)))
    # A ResultSet of statement 9 with a row of every column kind, then one of nulls and kept values.
    c['result_set'] = result_set(9, ALL_COLUMNS, [
        [5, 'ab', 2.5, 738000, 1700000000, 3, -9, b'\x01\x00', ('eng', 'text'), [1, -2], 'x', None],
        [None, None, None, None, None, None, None, None, None, None, 'keep', 'keep'],
    ])
    # A fetch leaf's first Fetch: SELECT num FROM tcitm001 (company 100) WHERE num > 1 ORDER BY num
    # DESC, the projection over the sort over the filter over the table.
    num = tg.col(0, 1)
    leaf = (tg.tok('RSProject') + tg.tok('All') + bs2(1) + num + tg.tok('RSSort') + bs2(1) + bs2(1) + bs2(-1) +
            tg.tok('Descending') + tg.tok('RSFilter') + tg.compare('SCGreaterThan', [num], [tg.integer(1)]) +
            tg.table(b'tcitm001', 100))
    c['leaf_tree'] = leaf
    c['leaf_first_fetch'] = packet_buffer(stmt(1, PREPARE, bs4(0), leaf), stmt(1, ATTACH, bs4(session)),
                                          stmt(1, EXEC), stmt(1, FETCH, bs4(5)))
    return c


ALL_COLUMNS = ['integer', 'string', 'real', 'date', 'timestamp', 'days', 'seconds', 'raw', 'ml', 'integer',
               'string', 'integer']


if __name__ == '__main__':
    import sys
    for name, b in cases(int(sys.argv[1]) if len(sys.argv) > 1 else 0).items():
        print(name, b.hex().upper())
