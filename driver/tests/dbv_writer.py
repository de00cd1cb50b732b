#!/usr/bin/env python3
"""Writes the request streams of the driver's query-reader tests with Python's struct module,
item by item from the stream's own tables: tokens and bu1 one byte, bu2 and bu4 big-endian,
strings with their zero byte, table names as 8 bytes, doubles least significant byte first.
Usage: dbv_writer.py CASE [IMAGE_FILE] > stream (IMAGE_FILE: a store image the case embeds)."""
import struct
import sys


def tok(t): return struct.pack('>B', t)
def u1(v): return struct.pack('>B', v & 0xFF)
def u2(v): return struct.pack('>H', v & 0xFFFF)
def u4(v): return struct.pack('>i', v)
def s(text): return text.encode('latin-1') + b'\0'
def m8(name): return name.encode('latin-1').ljust(8, b'\0')[:8]


END_MSG, FETCH, EXEC = tok(206), tok(203), tok(214)


def tables(company, names, depth=1):
    return tok(170) + u2(company) + u1(len(names)) + b''.join(m8(n) + u1(depth) for n in names)


def outcols(cols):
    """cols: (kind, table, name, type, size, depth)"""
    out = tok(171) + u2(len(cols))
    for i, (kind, table, name, typ, size, depth) in enumerate(cols):
        out += u1(kind) + u1(table) + s(name) + u2(i) + u1(typ) + u2(size) + u2(depth)
    return out


def col(table, name): return tok(40) + u1(table) + s(name)
def string(text): return tok(33) + s(text)
def long(v): return tok(34) + u4(v)
def double(v, digits=2, rnd=1): return tok(35) + struct.pack('<d', v) + u1(digits) + u1(rnd)
def hostvar(i): return tok(43) + u1(i)
def compnr_table(table): return tok(46) + u1(table)
def compnr_spec(operand): return tok(47) + operand
def comb(*operands): return tok(50) + u1(len(operands)) + b''.join(operands)
def allowed(*numbers): return tok(211) + u2(len(numbers)) + b''.join(u2(n) for n in numbers)
def nop(): return tok(163)
def incol(n): return tok(165) + u2(n)
def subexpr(op, *operands): return tok(op) + b''.join(operands)
def leaf(op, a, b): return tok(op) + a + b


def conjunction(*members):
    """An AND list as the shell writes it: each member but the last after its 161."""
    out = tok(161)
    for i, m in enumerate(members):
        if i:
            out += tok(161)
        out += m
    return out + tok(166)


def disjunction(*members):
    out = tok(160)
    for i, m in enumerate(members):
        if i:
            out += tok(160)
        out += m
    return out + tok(166)


def where(condition): return tok(173) + condition + tok(164)
def order_by(*entries): return tok(176) + u1(len(entries)) + b''.join(u2(i) + u1(d) for i, d in entries)
def group_by(*ids): return tok(177) + u1(len(ids)) + b''.join(u2(i) for i in ids)
def having(condition): return tok(174) + condition + tok(164)
def hostvars(n): return tok(175) + u1(n)
def qid(n): return tok(183) + u4(n)
def rds_full(n): return tok(185) + u4(n)
def ordered(*positions): return tok(186) + u1(1) + u1(6) + b''.join(u1(p) for p in positions)
def end_query(): return tok(178)
def select(*sections): return tok(200) + b''.join(sections) + end_query()
def update(*sections): return tok(213) + b''.join(sections) + end_query()
def hvars(*values):
    """values: (holder, encoded value with its kind token)"""
    return tok(201) + u1(len(values)) + b''.join(u1(i) + v for i, v in values)


def handle_list():
    handles = [int(h) for h in sys.argv[2].split(',')]
    return u4(len(handles)) + b''.join(u4(h) for h in handles)


def image():
    return open(sys.argv[2], 'rb').read() if len(sys.argv) > 2 else u4(0)


def packed_image(cols, rows):
    """A store image of packed rows, each value an item of (column, state 1, bytes), the last item
    of a row marked 16; cols: (type, size), rows: lists of value bytes (unchanged values are sent
    again, which a reader takes as well)."""
    body = b''
    for n, row in enumerate(rows):
        body += struct.pack('>I', n + 1)
        for i, value in enumerate(row):
            body += struct.pack('>HB', i + 1, 1 | (16 if i == len(row) - 1 else 0)) + value
    return struct.pack('>II', len(body), len(rows)) + body


def reals_case(order):
    """Reals of a client whose number format is IEEE little-endian ('<') or big-endian ('>'):
    a constant, a set in a host variable and a double input column."""
    def real(v): return struct.pack(order + 'd', v)
    constant = tok(35) + real(2.5) + u1(2) + u1(1)
    real_set = tok(36) + u1(5) + u2(8) + u4(2) + packed_image([(5, 8)], [[real(1.25)], [real(7.5)]])
    inputs = packed_image([(3, 4), (5, 8)], [[u4(1), real(2.5)]])
    return select(tables(100, ['ttadv304']), outcols(T304),
                  tok(172) + u2(1) + u2(1) + u1(5) + u2(8) + u2(1), hostvars(1), qid(21),
                  where(conjunction(leaf(5, col(0, 'amount'), constant),
                                    leaf(13, col(0, 'amount'), hostvar(0)),
                                    leaf(1, col(0, 'amount'), incol(1))))) + \
        hvars((0, real_set)) + tok(202) + inputs + FETCH + END_MSG


T304 = [(0, 0, 'code', 6, 6, 1)]


def many_tables(first, n):
    return [('tt%06d' % i) for i in range(first, first + n)]


def tables_in_subquery(first, n):
    """An EXISTS subquery whose own section brings n more tables (numbers first ...)."""
    sub = tok(48) + u1(7) + tables(100, many_tables(first, n)) + tok(179) + u1(n) + \
        b''.join(u1(first + i) for i in range(n)) + end_query()
    return where(leaf(15, nop(), sub))


CASES = {
    'end_only': lambda: END_MSG,
    # The first message of a view that only names its table (it is neither executed nor fetched).
    'select_only': lambda: select(tables(100, ['ttadv304']), qid(1)) + END_MSG,
    'tables_285': lambda: select(tables(100, many_tables(0, 255)), tables_in_subquery(255, 30)) + END_MSG,
    'tables_286': lambda: select(tables(100, many_tables(0, 255)), tables_in_subquery(255, 31)) + END_MSG,
    # ttadv310 twice and ttadv304 once: a missing dictionary is asked for once.
    'dd_missing': lambda: select(tables(100, ['ttadv310', 'ttadv304', 'ttadv310']),
                                 outcols([(0, 0, 'order', 6, 6, 1)]), qid(7)) + FETCH + END_MSG,
    'fetch': lambda: FETCH + END_MSG,
    # The shell breaks a query in a message of its own (the handle of the message in the list).
    'break_fetch': lambda: tok(204) + u4(1) + u4(int(sys.argv[2])) + FETCH + END_MSG,
    # Break and close lists of the handles given as "1,2,...".
    'break_handles': lambda: tok(204) + handle_list() + END_MSG,
    'close_handles': lambda: tok(205) + handle_list() + END_MSG,
    'update_two_compnrs': lambda: update(
        tables(100, ['ttadv304']), qid(1),
        where(conjunction(leaf(28, compnr_table(0), compnr_spec(long(100))),
                          leaf(28, compnr_table(0), compnr_spec(long(200)))))) + EXEC + END_MSG,
    'having_without_group_by': lambda: select(tables(100, ['ttadv304']), outcols(T304), qid(1),
                                              having(leaf(1, col(0, 'code'), string('a')))) + END_MSG,
    'undefined_token': lambda: tok(199) + END_MSG,
    # Values: a set, typed binds, equal constants.
    'values': lambda: select(
        tables(100, ['ttadv304']), outcols(T304), hostvars(1), qid(3),
        where(conjunction(leaf(1, col(0, 'code'), string('ab')),
                          leaf(1, col(0, 'desc'), string('ab')),
                          leaf(1, long(4), long(4)),
                          leaf(1, double(2.5), string('xyz')),
                          leaf(13, col(0, 'qty'), tok(36) + u1(3) + u2(4) + u4(0) + image()),
                          leaf(1, col(0, 'qty'), hostvar(0))))) + hvars((0, long(42))) + END_MSG,
    # Input rows: group row number in input column 0, a value in 1; the row number goes to output 1.
    'input_rows': lambda: select(
        tables(100, ['ttadv304']),
        outcols([(0, 0, 'code', 6, 6, 1), (9, 0, '', 3, 4, 1)]),
        tok(172) + u2(1) + u2(1) + u1(3) + u2(4) + u2(1),
        tok(181) + u2(1) + u2(0) + u2(1),
        rds_full(2), qid(4),
        where(leaf(1, col(0, 'qty'), incol(1)))) + tok(202) + image() + FETCH + END_MSG,
    # Malformed streams, each breaking one rule.
    'bad_table_index': lambda: select(tables(100, ['ttadv304']), outcols(T304), qid(1),
                                      where(leaf(1, col(3, 'code'), string('a')))) + END_MSG,
    'bad_outcol_table': lambda: select(tables(100, ['ttadv304']), outcols([(0, 1, 'code', 6, 6, 1)])) + END_MSG,
    'short_outcol': lambda: select(tables(100, ['ttadv304']), outcols([(0, 0, 'amount', 5, 4, 1)])) + END_MSG,
    'short_incol': lambda: select(tables(100, ['ttadv304']), outcols(T304),
                                  tok(172) + u2(1) + u2(1) + u1(3) + u2(2) + u2(1),
                                  where(leaf(1, col(0, 'qty'), incol(1)))) + END_MSG,
    # The amount (a double) of the rows into an output column of the type of the writer's argument.
    'amount_as': lambda: select(tables(100, ['ttadv304']),
                                outcols([(0, 0, 'amount', int(sys.argv[2]), [0, 1, 2, 4, 4, 8][int(sys.argv[2])], 1)]),
                                qid(1)) + FETCH + END_MSG,
    'bad_holder': lambda: select(tables(100, ['ttadv304']), outcols(T304), hostvars(1),
                                 where(leaf(1, col(0, 'qty'), hostvar(1)))) + END_MSG,
    'bad_hvars_holder': lambda: select(tables(100, ['ttadv304']), outcols(T304), hostvars(1)) +
                                hvars((1, long(4))) + END_MSG,
    'bad_incol': lambda: select(tables(100, ['ttadv304']), outcols(T304),
                                tok(172) + u2(1) + u2(1) + u1(3) + u2(4) + u2(1),
                                where(leaf(1, col(0, 'qty'), incol(2)))) + END_MSG,
    'bad_map_store_column': lambda: select(tables(100, ['ttadv304']), outcols(T304),
                                           tok(172) + u2(1) + u2(1) + u1(3) + u2(4) + u2(1),
                                           tok(181) + u2(1) + u2(0) + u2(5)) + END_MSG,
    'bad_value_kind': lambda: select(tables(100, ['ttadv304']), outcols(T304), hostvars(1)) +
                              tok(201) + u1(1) + u1(0) + tok(40) + u1(0) + END_MSG,
    'bad_set_image': lambda: select(tables(100, ['ttadv304']), outcols(T304), where(leaf(
        13, col(0, 'qty'), tok(36) + u1(3) + u2(4) + u4(5) + struct.pack('>II', 4, 5)))) + END_MSG,
    'bad_operand_token': lambda: select(tables(100, ['ttadv304']), outcols(T304),
                                        where(leaf(1, tok(41), string('a')))) + END_MSG,
    'bad_operator': lambda: select(tables(100, ['ttadv304']), outcols(T304),
                                   where(leaf(99, col(0, 'code'), string('a')))) + END_MSG,
    'truncated': lambda: select(tables(100, ['ttadv304']), outcols(T304))[:-9],
    'long_string': lambda: select(tables(100, ['ttadv304']), outcols(T304),
                                  where(leaf(1, col(0, 'code'), string('x' * 40000)))) + END_MSG,
    'no_end_expr': lambda: select(tables(100, ['ttadv304']), outcols(T304),
                                  tok(173) + leaf(1, col(0, 'code'), string('a')) + tok(178)) + END_MSG,
    # Conditions for the walks (table 0 is ttadv304 or the table given). In walk_and_4_2 the check
    # is a REF (skip), which keeps no list of reference conditions on its table: with one (operators
    # 24 to 26) the key condition on descr would be left for after the table view (7).
    'walk_two_compnr_and': lambda: select(tables(100, ['ttadv304']), outcols(T304), where(conjunction(
        leaf(28, compnr_table(0), compnr_spec(long(100))), leaf(28, compnr_table(0), compnr_spec(long(200)))))) + END_MSG,
    'walk_compnr_or': lambda: select(tables(100, ['ttadv304']), outcols(T304), where(disjunction(
        leaf(28, compnr_table(0), compnr_spec(long(100))), leaf(1, col(0, 'code'), string('a'))))) + END_MSG,
    'walk_or_cost_2': lambda: select(tables(100, ['ttadv304']), outcols(T304), where(disjunction(
        leaf(24, col(0, 'code'), string('a')), leaf(1, long(1), long(1))))) + END_MSG,
    'walk_and_4_2': lambda: select(tables(100, ['ttmlf100']), outcols(T304), where(conjunction(
        leaf(1, col(0, 'descr'), string('a')), leaf(23, col(0, 'code'), string('b'))))) + END_MSG,
    'walk_and_ref_list': lambda: select(tables(100, ['ttmlf100']), outcols(T304), where(conjunction(
        leaf(1, col(0, 'descr'), string('a')), leaf(24, col(0, 'code'), string('b'))))) + END_MSG,
    'eval_substring': lambda: select(tables(100, ['ttadv304']), outcols(T304), where(conjunction(
        leaf(1, subexpr(158, string('abc'), long(2), nop(), long(5)), string('x')),
        leaf(1, subexpr(158, string('abc'), long(4), nop(), long(5)), string('x')),
        leaf(1, subexpr(154, long(7), long(0)), long(1)),
        leaf(1, subexpr(153, long(7), long(0)), long(1)),
        leaf(1, subexpr(154, long(7), long(3)), long(1))))) + END_MSG,
    # Conditions on the current row of ttadv304 (code 'abc', qty 7, hist 10 20 30 40 50, amount 1.25).
    'eval_row': lambda: select(tables(100, ['ttadv304']), outcols(T304), qid(20), where(conjunction(
        leaf(1, col(0, 'code'), string('abc')),
        leaf(3, col(0, 'qty'), long(5)),
        leaf(1, subexpr(158, col(0, 'hist'), long(2), nop(), nop()), long(20)),
        leaf(1, col(0, 'hist'), long(20)),
        leaf(1, subexpr(158, col(0, 'qty'), long(2), nop(), nop()), long(7)),
        leaf(1, subexpr(158, col(0, 'hist'), long(6), nop(), nop()), long(7)),
        leaf(13, col(0, 'qty'), tok(36) + u1(3) + u2(4) + u4(3) + packed_image([(3, 4)], [[u4(1)], [u4(7)], [u4(9)]])),
        leaf(1, subexpr(150, col(0, 'qty'), long(1)), long(8)),
        leaf(5, col(0, 'amount'), double(2.5)),
        leaf(1, comb(col(0, 'code'), col(0, 'qty')), comb(string('abc'), long(7))),
        leaf(1, subexpr(158, col(0, 'code'), long(3), nop(), long(1)), string('c')),
        leaf(28, col(0, 'qty'), compnr_spec(long(7))),
        leaf(28, col(0, 'qty'), long(7)),
        leaf(28, col(0, 'qty'), string('001,007')),
        leaf(28, col(0, 'qty'), string('001;007'))))) + END_MSG,
    # The company-number step over the allowed numbers of each execution.
    'allowed_first': lambda: select(tables(100, ['ttadv304']), outcols(T304), qid(22),
                                    where(leaf(1, col(0, 'code'), string('a')))) + allowed(100) + FETCH + END_MSG,
    'allowed_again': lambda: allowed(200, 100) + FETCH + END_MSG,
    'allowed_own_compnr': lambda: select(tables(100, ['ttadv304']), outcols(T304), qid(23),
                                         where(leaf(28, compnr_table(0), compnr_spec(long(100))))) + \
        allowed(100) + allowed(100, 200) + END_MSG,
    # A scalar subquery on its own table (fixed) and an IN subquery on the outer row.
    'eval_subquery': lambda: select(
        tables(100, ['ttadv304', 'ttadv310', 'ttadv310']), outcols(T304), qid(24), where(conjunction(
            leaf(1, col(0, 'code'), tok(48) + u1(0) + u1(1) + s('item') + tok(179) + u1(1) + u1(1) +
                 where(leaf(1, col(1, 'order'), string('o'))) + end_query()),
            leaf(13, col(0, 'code'), tok(48) + u1(0) + u1(2) + s('item') + tok(179) + u1(1) + u1(2) +
                 where(leaf(1, col(2, 'order'), col(0, 'code'))) + end_query())))) + END_MSG,
    # A set larger than a store keeps in memory: it spills into an overflow file.
    'big_set': lambda: select(tables(100, ['ttadv304']), outcols(T304), hostvars(1), qid(25)) + hvars(
        (0, tok(36) + u1(6) + u2(1000) + u4(200) +
         packed_image([(6, 1000)], [[('%04d' % i).encode().ljust(1000)] for i in range(200)]))) + END_MSG,
    'reals_le': lambda: reals_case('<'),
    'reals_be': lambda: reals_case('>'),
    # Plans.
    'plan_or_top': lambda: select(tables(100, ['ttadv304']), outcols(T304), qid(11), where(disjunction(
        leaf(1, col(0, 'code'), string('a')), leaf(1, col(0, 'code'), string('b'))))) + FETCH + END_MSG,
    'plan_same_position': lambda: select(
        tables(100, ['ttadv304', 'ttadv310']), outcols(T304), qid(12),
        where(conjunction(leaf(1, col(0, 'code'), col(1, 'item')), leaf(1, col(1, 'order'), string('o')))),
        ordered(1, 1)) + FETCH + END_MSG,
    'plan_other_position': lambda: select(
        tables(100, ['ttadv304', 'ttadv310']), outcols(T304), qid(13),
        where(conjunction(leaf(1, col(0, 'code'), col(1, 'item')), leaf(1, col(1, 'order'), string('o'))))) +
        FETCH + END_MSG,
    'plan_order_key': lambda: select(tables(100, ['ttadv304']), outcols(T304), qid(14),
                                     order_by((0, 0))) + FETCH + END_MSG,
    'plan_order_mixed': lambda: select(
        tables(100, ['ttadv304']), outcols([(0, 0, 'desc', 6, 40, 1), (0, 0, 'qty', 3, 4, 1)]), qid(15),
        order_by((0, 0), (1, 1))) + FETCH + END_MSG,
    'plan_group_order': lambda: select(tables(100, ['ttadv304']), outcols(T304), qid(16),
                                       group_by(0), order_by((0, 0))) + FETCH + END_MSG,
    'plan_max_one_company': lambda: select(
        tables(100, ['ttadv304']), outcols([(2, 0, 'qty', 3, 4, 1)]), qid(17),
        where(leaf(28, compnr_table(0), compnr_spec(long(100))))) + FETCH + END_MSG,
    'plan_max_key': lambda: select(
        tables(100, ['ttadv304']), outcols([(2, 0, 'code', 6, 6, 1)]), qid(19),
        where(leaf(28, compnr_table(0), compnr_spec(long(100))))) + FETCH + END_MSG,
    'plan_max_company_set': lambda: select(
        tables(100, ['ttadv304']), outcols([(2, 0, 'qty', 3, 4, 1)]), qid(18),
        where(leaf(28, compnr_table(0), compnr_spec(tok(36) + u1(3) + u2(4) + u4(0) + image())))) + FETCH + END_MSG,
    # DB expressions over tssrc100 (search.ddl): an ORDER BY on the company number, first or
    # second; 29 tables and four EXISTS subqueries on their code bringing 64 tables each (285 in all), of which
    # the last claims the 35 that a byte can number: the other 29 are the top part's as well.
    'compnr_order': lambda: select(
        tables(100, ['tssrc100']), outcols([(8, 0, '_compnr', 2, 2, 1), (0, 0, 'code', 6, 4, 1)]), qid(20),
        order_by((0, 0), (1, 1)) if sys.argv[2] == 'first' else order_by((1, 0), (0, 0))) + FETCH + END_MSG,
    'dexpr_285': lambda: select(
        tables(100, ['tssrc100'] * 29), outcols([(0, 0, 'code', 6, 4, 1)]), qid(21),
        where(conjunction(*[leaf(15, nop(), tok(48) + u1(7) + tables(100, ['tssrc100'] * 64) +
                                 tok(179) + u1(min(64, 256 - (29 + 64 * k))) +
                                 b''.join(u1(n) for n in range(29 + 64 * k, min(29 + 64 * k + 64, 256))) +
                                 where(leaf(1, col(29 + 64 * k, 'code'), col(0, 'code'))) + end_query())
                            for k in range(4)]))) + FETCH + END_MSG,
}


# UPDATE and DELETE of tssrc100 (driver/tests/dict/search.ddl) handed to the DBMS.
def delete(*sections): return tok(212) + b''.join(sections) + end_query()
def set_spec(*pairs): return tok(184) + u2(len(pairs)) + b''.join(s(name) + value for name, value in pairs)
def long_set(*values): return tok(36) + u1(3) + u2(4) + u4(len(values)) + packed_image([(3, 4)], [[u4(v)] for v in values])
def plain_long_set(*values):
    """The rows as they lie in the sender's store: row size times rows."""
    return tok(36) + u1(3) + u2(4) + u4(len(values)) + u4(4 * len(values)) + u4(len(values)) + \
        b''.join(u4(v) for v in values)


CASES.update({
    'dml_delete_in_alike': lambda: delete(
        tables(100, ['tssrc100']), qid(31),
        where(conjunction(leaf(13, col(0, 'grade'), long_set(1, 2)), leaf(111, col(0, 'name'), string('a%'))))) +
    EXEC + END_MSG,
    'dml_delete_plain_set': lambda: delete(
        tables(100, ['tssrc100']), qid(34),
        where(conjunction(leaf(13, col(0, 'grade'), plain_long_set(1, 2)),
                          leaf(111, col(0, 'name'), string('a%'))))) + EXEC + END_MSG,
    # Assignments in stream order code, desc, qty (the query keeps them the other way round).
    'update_spec_order': lambda: update(
        tables(100, ['ttadv304']), set_spec(('code', string('a')), ('desc', string('b')), ('qty', long(3))),
        qid(35)) + END_MSG,
    'dml_delete_none': lambda: delete(tables(100, ['tssrc100']), qid(32),
                                      where(leaf(1, col(0, 'code'), string('Q')))) + EXEC + END_MSG,
    'dml_update_hostvar': lambda: update(
        tables(100, ['tssrc100']), hostvars(1), set_spec(('name', hostvar(0))), qid(33),
        where(leaf(1, col(0, 'code'), string('B')))) + hvars((0, string('hv'))) + EXEC + END_MSG,
    'dml_again': lambda: hvars((0, string('h2'))) + EXEC + END_MSG,
    'dml_company_200': lambda: tok(207) + u2(200) + hvars((0, string('h3'))) + EXEC + END_MSG,
})

if __name__ == '__main__':
    sys.stdout.buffer.write(CASES[sys.argv[1]]())
